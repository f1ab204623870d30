#pragma once
// A plain protocol client that logs in, announces itself, keeps every
// stanza it receives and can send raw text.
#include "support/test_client.h"

class RawClient : public palavero_test::TestClient {
  public:
    RawClient(const std::string& jidText, const char* password)
        : TestClient(jidText, password, true) {}
    bool Ready() const { return Announced(); }
};
