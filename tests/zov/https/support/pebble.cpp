/*
 * Runs two child processes, the ACME server and the DNS server it queries, and talks to them over
 * HTTP. The constructor writes certificates and configuration into the folder, starts both on
 * fresh ports and polls until each answers. When one exits early, both are stopped and tried again
 * on new ports. Afterwards the TXT methods and the root lookup all go through one management call,
 * and the destructor stops both children.
 */
#include "tests/zov/https/support/pebble.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/json.h"
#include "zov/https/http_client.h"

extern char** environ;

namespace zov::remote_tls::testing {
namespace {

pid_t start(const std::vector<std::string>& arguments, const std::vector<std::string>& extra_env,
            const std::filesystem::path& log) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    // The environment text must be complete before pointers are taken from it below, because a
    // growing vector moves its strings and would leave those pointers dangling.
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp, argv;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Stderr is duplicated from stdout, so this must come after the log is opened; the file then
    // holds both streams.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // The program is named by its full path, as posix_spawn doesn't search PATH. It returns the
    // error number itself, and the child's pid is only meaningful when that is 0.
    int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("can't start " + arguments[0]);
    return pid;
}

void end(pid_t pid) {
    // The guard matters: kill with -1 would signal every process this user may signal, and 0 the
    // whole process group.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// Whether the child has ended; reaps it and forgets its pid.
bool ended(pid_t& pid) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs. Once the child is reaped its
    // number may be given to another process, so it is dropped here and `end` then does nothing.
    if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) pid = -1;
    return pid <= 0;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits, at most 60 s, until `ready`; false when the child ended first.
template <class Ready>
bool await(pid_t& child, Ready ready, const std::string& what) {
    // The deadline is checked only between probes, so a slow probe can run past it. A child that
    // ended gives false, which leads to another start; a child that runs but stays silent leads to
    // an exception, which is not retried.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready()) {
        if (ended(child)) return false;
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(what + " didn't start");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// How many times both are started on fresh ports when one of them ends before answering.
constexpr int kStarts = 5;

}  // namespace

Pebble::Pebble(const std::filesystem::path& folder, std::string eab_kid, std::string eab_key_b64url) {
    ca_ = make_cert(CertSpec{{}, {}, true, 0, 4102444800, "7e57", false});
    // Pebble's own listener uses this certificate. The CA that signs it is not the root of what
    // Pebble issues, which has to be fetched with `issuing_root`.
    TestCert listener = make_cert(CertSpec{{"localhost"}, {"127.0.0.1"}, false, 0, 4102444800, "7e58", true}, &ca_);
    ca_file_ = folder / "test-ca.pem";
    std::ofstream(ca_file_) << ca_.pem;
    std::ofstream(folder / "pebble-cert.pem") << listener.pem << ca_.pem;
    std::ofstream(folder / "pebble-key.pem") << listener.key_pem;

    // The ports were free when picked, but another test's connection may take one before
    // the server binds it, and then the server ends at once: both start again on new ones.
    for (int start_count = 1;; ++start_count) {
        if (start_both(folder, eab_kid, eab_key_b64url)) return;
        // The logs are read before the next start, which truncates them.
        const std::string logs = "pebble: " + read_text(folder / "pebble.log") +
                                 "\npebble-challtestsrv: " + read_text(folder / "challtestsrv.log");
        // One child may still be running when the other has ended, so both are stopped. This also
        // has to happen before the throw below, since a destructor doesn't run for an object whose
        // constructor throws.
        end(pebble_);
        end(challenges_);
        pebble_ = challenges_ = -1;
        // With kStarts at 5, the fifth failed start throws with the logs of that last start; the
        // earlier four loop round.
        if (start_count == kStarts) throw std::runtime_error("pebble ended before it answered, " + std::to_string(kStarts) + " times:\n" + logs);
    }
}

bool Pebble::start_both(const std::filesystem::path& folder, const std::string& eab_kid, const std::string& eab_key_b64url) {
    namespace json = korvel::json;
    // Each call picks new ports, and they are kept in members because the URLs built later use
    // them.
    acme_port_ = free_port();
    management_port_ = free_port();
    dns_port_ = free_port();
    challenge_port_ = free_port();
    json::Value config = json::Value::object();
    json::Value p = json::Value::object();
    p["listenAddress"] = "127.0.0.1:" + std::to_string(acme_port_);
    p["managementListenAddress"] = "127.0.0.1:" + std::to_string(management_port_);
    p["certificate"] = (folder / "pebble-cert.pem").string();
    p["privateKey"] = (folder / "pebble-key.pem").string();
    p["httpPort"] = free_port();
    p["tlsPort"] = free_port();
    p["ocspResponderURL"] = "";
    p["externalAccountBindingRequired"] = true;
    p["externalAccountMACKeys"] = json::Value::object();
    // The CA checks a binding's HMAC with the key listed under its kid, so whoever signs bindings
    // must be given this same pair.
    p["externalAccountMACKeys"][eab_kid] = eab_key_b64url;
    config["pebble"] = p;
    std::ofstream(folder / "pebble.json") << json::write(config);

    // Both processes get this address: one listens on it and the other sends its DNS queries
    // there.
    std::string dns = "127.0.0.1:" + std::to_string(dns_port_);
    challenges_ = start({"/usr/bin/pebble-challtestsrv", "-management", "127.0.0.1:" + std::to_string(challenge_port_),
                         "-dns01", dns, "-http01", "", "-https01", "", "-tlsalpn01", ""},
                        {}, folder / "challtestsrv.log");
    pebble_ = start({"/usr/bin/pebble", "-config", (folder / "pebble.json").string(), "-dnsserver", dns},
                    {"PEBBLE_VA_NOSLEEP=1", "PEBBLE_WFE_NONCEREJECT=0", "PEBBLE_AUTHZREUSE=0"}, folder / "pebble.log");
    HttpClient client(HttpSettings{std::chrono::seconds(5), "korvel-test", 1 << 20, ca_file_.string(), true});
    // Each is asked after it is seen running, so that another server on a port it lost
    // is never taken for it.
    return await(pebble_, [&] {
        if (ended(challenges_)) return false;
        auto reply = client.send(HttpRequest{"GET", directory(), {}, std::nullopt});
        return std::holds_alternative<HttpReply>(reply) && std::get<HttpReply>(reply).status == 200;
    }, "pebble") && await(challenges_, [&] {
        // This request serves as a readiness probe: clearing a name that was never set on a fresh
        // server changes no answer a test relies on.
        auto reply = client.send(HttpRequest{"POST", "http://127.0.0.1:" + std::to_string(challenge_port_) + "/clear-txt", {},
                                             std::string(R"({"host":"ready.test."})")});
        return std::holds_alternative<HttpReply>(reply) && std::get<HttpReply>(reply).status == 200;
    }, "pebble-challtestsrv");
}

Pebble::~Pebble() {
    // Both calls are harmless for a child already reaped, whose pid is then -1.
    end(pebble_);
    end(challenges_);
}

std::string Pebble::management(const std::string& path, const std::string& body) const {
    // Only paths under /roots belong to Pebble's management port, over TLS. All others go to the
    // challenge server over plain HTTP.
    bool challenge = path.rfind("/roots", 0) != 0;
    std::string url = challenge ? "http://127.0.0.1:" + std::to_string(challenge_port_) + path
                                : "https://127.0.0.1:" + std::to_string(management_port_) + path;
    HttpClient client(HttpSettings{std::chrono::seconds(10), "korvel-test", 1 << 20, ca_file_.string(), true});
    // An empty body selects GET and any other POST, so the caller doesn't name the method.
    auto reply = client.send(HttpRequest{body.empty() ? "GET" : "POST", url, {}, body.empty() ? std::nullopt : std::optional(body)});
    // Throws only when no reply came; a reply's body is returned whatever its status.
    if (!std::holds_alternative<HttpReply>(reply)) throw std::runtime_error("pebble's management: " + std::get<HttpFailure>(reply).message);
    return std::get<HttpReply>(reply).body;
}

std::string Pebble::issuing_root() const { return management("/roots/0", ""); }

void Pebble::set_txt(const std::string& name, const std::string& value) const {
    korvel::json::Value body = korvel::json::Value::object();
    // The trailing dot makes the name absolute, the form in which DNS queries carry it: "a.test"
    // is stored as "a.test.". `clear_txt` must add it too, or it would name a different record.
    body["host"] = name + ".";
    body["value"] = value;
    management("/set-txt", korvel::json::write(body));
}

void Pebble::clear_txt(const std::string& name) const {
    korvel::json::Value body = korvel::json::Value::object();
    body["host"] = name + ".";
    management("/clear-txt", korvel::json::write(body));
}

}  // namespace zov::remote_tls::testing
