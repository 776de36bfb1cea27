#include "product/product.h"

namespace thrum::product {

void SetUp() {}

}  // namespace thrum::product
