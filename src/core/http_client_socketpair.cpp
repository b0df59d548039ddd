// Curl makes a few socket pairs of its own (the multi handle's wake-up pair, the resolver's)
// with a plain socketpair(); the definition below makes those close-on-exec where they are
// created, and leaves every other caller alone. It stands apart from the client's loop: Asio
// calls socketpair() too, and a program that links Asio without the HTTP client (the makers'
// tools) takes this file alone, not the client and curl with it.
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace skarvel::http_detail {

thread_local bool t_in_curl = false;

}  // namespace skarvel::http_detail

extern "C" __attribute__((visibility("default"))) int socketpair(int domain, int type, int protocol,
                                                                   int fds[2]) noexcept {
  if (skarvel::http_detail::t_in_curl) type |= SOCK_CLOEXEC;
  return static_cast<int>(::syscall(SYS_socketpair, domain, type, protocol, fds));
}
