// The broker feed: what publishing adds to a reading on the logger's thread,
// and how fast a full queue drains into a local broker.
//
//   build/bin/bench_mqtt
//
// Starts its own mosquitto (Debian's /usr/sbin/mosquitto) on a free loopback
// port. Figures:
//   BM_LogLine                 the log line alone (clock, text, one write()
//                              to a file): the baseline of a reading
//   BM_LogLineAndPublish/0|1   the same plus ReadingFeed::publish (JSON, one
//                              write() into the queue, a wake-up of the link),
//                              with the broker there (1) or away (0)
//   BM_Drain                   a queue of DRAIN_READINGS (default 1000000)
//                              readings made by an earlier run, sent to the
//                              broker and acknowledged: seconds and readings/s
#include "core/logline.h"
#include "mqtt/readingfeed.h"
#include "mqtt/readingpayload.h"
#include "core/systemclock.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A scratch folder and a broker for the whole run.
struct Fixture {
    std::string dir;
    int port = 0;
    pid_t broker = -1;

    Fixture()
    {
        char tmpl[] = "/tmp/bench-mqtt-XXXXXX";
        dir = ::mkdtemp(tmpl);
        port = freePort();
        const std::string conf = dir + "/mosquitto.conf";
        if (std::FILE* f = std::fopen(conf.c_str(), "w")) {
            std::fprintf(f, "user root\nlistener %d 127.0.0.1\nallow_anonymous true\nlog_dest none\n", port);
            std::fclose(f);
        }
        const char* argv[] = { "/usr/sbin/mosquitto", "-c", conf.c_str(), nullptr };
        posix_spawn(&broker, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ);
        for (int i = 0; i < 200 && !accepts(port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (!accepts(port)) {
            std::fprintf(stderr, "bench_mqtt: mosquitto did not start\n");
            std::exit(1);
        }
    }
    ~Fixture()
    {
        if (broker > 0) {
            ::kill(broker, SIGTERM);
            ::waitpid(broker, nullptr, 0);
        }
        fs::remove_all(dir);
    }
};

// Made by the first benchmark that runs, ended when the program ends.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

tav::FeedSettings settings(const std::string& queue, int port)
{
    tav::FeedSettings s;
    s.link.broker = { "127.0.0.1", static_cast<std::uint16_t>(port), false };
    s.link.topicPrefix = "tavrelon/bench";
    s.queueDir = queue;
    s.queueMax = 100'000'000;
    s.unit = "\u00B0C";
    return s;
}

// What the logger does for a line: the clock, the text, one write().
void logLine(tav::Clock& clock, int fd, float value)
{
    std::string line = tav::formatLogLine(clock, ".", value);
    line += '\n';
    benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
}

void BM_LogLine(benchmark::State& state)
{
    tav::SystemClock clock;
    const int fd = ::open((fixture().dir + "/baseline.csv").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    float v = 20.1f;
    for (auto _ : state)
        logLine(clock, fd, v);
    ::close(fd);
}
BENCHMARK(BM_LogLine)->MinTime(2.0);

void BM_LogLineAndPublish(benchmark::State& state)
{
    const bool brokerThere = state.range(0) != 0;
    static int run = 0;
    const std::string queue = fixture().dir + "/publish-" + std::to_string(run++);
    tav::ReadingFeed feed(settings(queue, brokerThere ? fixture().port : freePort()));
    feed.start([](tav::LinkEvent, const std::string&) { });
    tav::SystemClock clock;
    const int fd = ::open((fixture().dir + "/publish.csv").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    float v = 20.1f;
    for (auto _ : state) {
        feed.publish(v, std::nullopt);
        logLine(clock, fd, v);
    }
    state.counters["queued_at_end"] = static_cast<double>(feed.queued());
    ::close(fd);
    feed.stop(std::chrono::seconds(brokerThere ? 30 : 0));
    fs::remove_all(queue);
}
BENCHMARK(BM_LogLineAndPublish)->Arg(1)->Arg(0)->MinTime(2.0);

void BM_Drain(benchmark::State& state)
{
    const char* env = std::getenv("DRAIN_READINGS");
    const std::uint64_t n = env ? std::strtoull(env, nullptr, 10) : 1'000'000;
    for (auto _ : state) {
        const std::string queue = fixture().dir + "/drain";
        fs::remove_all(queue);
        {
            // An earlier run's queue, as a long outage leaves it.
            tav::ReadingQueue q(queue, n);
            std::string payload;
            const std::string time = tav::isoLocalTimeNow();
            for (std::uint64_t i = 0; i < n; ++i) {
                tav::readingPayload({ q.nextSeq(), time, 20.1f + static_cast<float>(i % 10), std::nullopt, "\u00B0C" },
                    payload);
                q.append(payload);
            }
            q.sync();
        }
        tav::ReadingFeed feed(settings(queue, fixture().port));
        const auto start = std::chrono::steady_clock::now();
        feed.start([](tav::LinkEvent, const std::string&) { });
        while (feed.queued() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["readings"] = static_cast<double>(n);
        state.counters["seconds"] = seconds;
        state.counters["readings_per_s"] = static_cast<double>(n) / seconds;
        state.counters["published"] = static_cast<double>(feed.published());
        feed.stop(std::chrono::seconds(5));
        fs::remove_all(queue);
    }
}
BENCHMARK(BM_Drain)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
