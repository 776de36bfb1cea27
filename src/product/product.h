// The product's shared definitions, set up once at process start.
#ifndef THRUM_PRODUCT_PRODUCT_H_
#define THRUM_PRODUCT_PRODUCT_H_

namespace thrum::product {

// Sets up the shared definitions in their order; the product-wide configuration
// pass runs in the middle of it. Called once, on the main thread, before the
// command line is looked at.
void SetUp();

}  // namespace thrum::product

#endif  // THRUM_PRODUCT_PRODUCT_H_
