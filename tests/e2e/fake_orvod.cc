// A stand-in for the database server in end-to-end tests: a real program that init scripts
// can start, find by pid file and stop. It reads the configuration file it is given
// ("--config F" or "-f F") for processManagement's "fork" and "pidFilePath" (or takes
// "--fork" and "--pidfilepath P"), stays in the foreground or forks and detaches, writes its
// pid file, and exits 0 on SIGTERM or SIGINT, removing the pid file it wrote.
// "--version" prints the version.txt that lies beside the program (exit 1 when a
// version.fail lies there). With a "port:" in its configuration file (or "--port N") it
// also serves the wire protocol on 127.0.0.1 (or "--bind ADDR") and that port through the
// test server, so a tool can ping it and read its real pid from serverStatus; a port it
// cannot bind is reported and the fake runs on without serving. With "--report" it prints,
// when it stops, how many login commands it received. With a "startFacts:" path in its
// configuration file it writes there, before anything else, what code of a build would find
// at its start: its controlling terminal (field tty_nr of /proc/self/stat, 0 for none), its
// descriptors that are on a terminal and what its standard input is, as one line
// "tty_nr=0 terminal_fds=none stdin=/dev/null". With "--accept close", "--accept reset" or
// "--accept never" it serves no protocol on its port, as a server at its limit or stuck:
// it closes each connection as soon as it accepts it, resets it, or accepts none.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "kesh/testserver/server.h"

namespace {

volatile sig_atomic_t stop_requested = 0;

void OnStop(int) { stop_requested = 1; }

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::string Unquote(std::string s) {
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    return s.substr(1, s.size() - 2);
  }
  return s;
}

int PrintVersion() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = "/";
  if (n > 0) {
    dir.assign(self, static_cast<size_t>(n));
    dir = dir.substr(0, dir.rfind('/') + 1);
  }
  if (access((dir + "version.fail").c_str(), F_OK) == 0) {
    std::fprintf(stderr, "version failure requested\n");
    return 1;
  }
  std::ifstream version(dir + "version.txt");
  if (!version) {
    std::printf("db version v0.0.0\n");
    return 0;
  }
  std::stringstream text;
  text << version.rdbuf();
  std::fputs(text.str().c_str(), stdout);
  return 0;
}

void WriteStartFacts(const std::string& path) {
  std::ifstream stat_file("/proc/self/stat");
  std::string stat;
  std::getline(stat_file, stat);
  // After the command name in parentheses: state, ppid, pgrp, session, tty_nr.
  std::istringstream after_name(stat.substr(stat.rfind(')') + 1));
  std::string state, ppid, pgrp, session, tty_nr = "unknown";
  after_name >> state >> ppid >> pgrp >> session >> tty_nr;
  std::string terminal_fds;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(fds)) {
      const int fd = std::atoi(entry->d_name);
      if (entry->d_name[0] == '.' || fd == dirfd(fds) || !isatty(fd)) continue;
      terminal_fds += (terminal_fds.empty() ? "" : ",") + std::string(entry->d_name);
    }
    closedir(fds);
  }
  char in[4096];
  const ssize_t n = readlink("/proc/self/fd/0", in, sizeof in - 1);
  std::ofstream(path) << "tty_nr=" << tty_nr << " terminal_fds=" << (terminal_fds.empty() ? "none" : terminal_fds)
                      << " stdin=" << (n > 0 ? std::string(in, static_cast<size_t>(n)) : "closed") << "\n";
}

bool WritePidFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string text = std::to_string(getpid()) + "\n";
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && ok;
}

/// Listens on address:port and, unless `mode` is "never", closes ("close") or resets
/// ("reset") every connection as soon as it accepts it, in a thread of its own; false when
/// the port cannot be had.
bool ServeNothing(const std::string& address, int port, const std::string& mode) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  const int one = 1;
  if (fd < 0 || inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
    return false;
  }
  if (mode == "never") return true;
  const bool reset = mode == "reset";
  std::thread([fd, reset] {
    for (;;) {
      const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      if (reset) {
        const linger abort{1, 0};
        setsockopt(c, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      }
      close(c);
    }
  }).detach();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string config, pid_file, start_facts, bind = "127.0.0.1", accept_mode;
  bool fork_mode = false, report = false;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--version") return PrintVersion();
    if ((arg == "--config" || arg == "-f") && i + 1 < argc) {
      config = argv[++i];
    } else if (arg == "--fork") {
      fork_mode = true;
    } else if (arg == "--pidfilepath" && i + 1 < argc) {
      pid_file = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--bind" && i + 1 < argc) {
      bind = argv[++i];
    } else if (arg == "--report") {
      report = true;
    } else if (arg == "--accept" && i + 1 < argc &&
               (std::strcmp(argv[i + 1], "close") == 0 || std::strcmp(argv[i + 1], "reset") == 0 ||
                std::strcmp(argv[i + 1], "never") == 0)) {
      accept_mode = argv[++i];
    } else {
      std::fprintf(stderr, "fake_orvod: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  if (!config.empty()) {
    std::ifstream in(config);
    if (!in) {
      std::fprintf(stderr, "fake_orvod: cannot read %s: %s\n", config.c_str(), std::strerror(errno));
      return 1;
    }
    for (std::string line; std::getline(in, line);) {
      const std::string t = Trim(line);
      if (t.rfind("fork:", 0) == 0) fork_mode = fork_mode || Unquote(Trim(t.substr(5))) == "true";
      if (t.rfind("pidFilePath:", 0) == 0) pid_file = Unquote(Trim(t.substr(12)));
      if (t.rfind("port:", 0) == 0) port = std::atoi(Trim(t.substr(5)).c_str());
      if (t.rfind("startFacts:", 0) == 0) start_facts = Unquote(Trim(t.substr(11)));
    }
  }
  if (!start_facts.empty()) WriteStartFacts(start_facts);

  struct sigaction action {};
  action.sa_handler = OnStop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigset_t stop_signals, old_mask;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigprocmask(SIG_BLOCK, &stop_signals, &old_mask);

  if (fork_mode) {
    // The parent returns once the child has written its pid file, as a forking server does.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return 1;
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child > 0) {
      close(ready[1]);
      char ok = 0;
      const bool started = read(ready[0], &ok, 1) == 1 && ok == 1;
      return started ? 0 : 1;
    }
    close(ready[0]);
    setsid();
    const int null_fd = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) dup2(null_fd, fd);
    if (null_fd > 2) close(null_fd);
    const char ok = pid_file.empty() || WritePidFile(pid_file) ? 1 : 0;
    if (write(ready[1], &ok, 1) != 1 || !ok) return 1;
    close(ready[1]);
  } else if (!pid_file.empty() && !WritePidFile(pid_file)) {
    std::fprintf(stderr, "fake_orvod: cannot write %s: %s\n", pid_file.c_str(), std::strerror(errno));
    return 1;
  }

  // Started only now: a forking fake must not fork with the server's threads running.
  std::unique_ptr<orvo::kesh::testserver::Server> server;
  if (port > 0 && !accept_mode.empty()) {
    if (!ServeNothing(bind, port, accept_mode)) {
      std::fprintf(stderr, "fake_orvod: not listening on port %d: %s\n", port, std::strerror(errno));
    }
  } else if (port > 0) {
    orvo::kesh::testserver::Options options;
    options.port = port;
    options.address = bind;
    server = std::make_unique<orvo::kesh::testserver::Server>(options);
    if (orvo::util::Error err = server->Start()) {
      std::fprintf(stderr, "fake_orvod: not serving port %d: %s\n", port, err.Text().c_str());
      server.reset();
    }
  }

  while (!stop_requested) sigsuspend(&old_mask);
  if (server) {
    server->Stop();
    if (report) {
      const int logins = server->Commands("saslStart") + server->Commands("getnonce") +
                         server->Commands("authenticate");
      std::printf("fake_orvod: login commands received: %d\n", logins);
    }
  }
  if (!pid_file.empty()) unlink(pid_file.c_str());
  return 0;
}
