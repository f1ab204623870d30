#pragma once
// A real SOCKS5 proxy (microsocks) started by the test on loopback, with or
// without user name and password, and stopped with the object.

#include <string>
#include <sys/types.h>

namespace palavero_test {

class SocksProxy {
  public:
    // Empty user and password: the proxy asks for no authentication.
    explicit SocksProxy(const std::string& user = "", const std::string& password = "");
    ~SocksProxy();
    SocksProxy(const SocksProxy&) = delete;
    SocksProxy& operator=(const SocksProxy&) = delete;

    bool running() const { return pid_ > 0; }
    int port() const { return port_; }

  private:
    bool start(const std::string& user, const std::string& password);
    void stop();

    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace palavero_test
