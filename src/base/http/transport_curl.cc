#include "base/http/transport.h"

namespace thrum::http {
namespace {

class UnavailableTransport : public Transport {
 public:
  Error RoundTrip(const Request& request, Response*) override {
    return Error::New(request.method + " \"" + request.url + "\": no transport");
  }
};

}  // namespace

Transport& Default() {
  static UnavailableTransport transport;
  return transport;
}

}  // namespace thrum::http
