// `send` through the scripting protocol beside the link's own round trip: a client writes
// requests to `veskor-cli serve --port sim` on a pipe and times each answer; the server says how
// long the link took for the same frame (round_trip_ms, from the frame handed to the link to its
// reply settled). What the protocol costs is the difference of the medians: the pipe both ways,
// the JSON, the dispatch. Also a `sequence` of the same frames beside as many sends.

#include "fd/c_file.h"
#include "stats.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using veskor::adoptCFile;
using veskor::CFile;

struct Served
{
    pid_t pid = -1;
    CFile in; // the server's standard input
    CFile out; // its standard output
};

Served startServer()
{
    int toServer[2];
    int fromServer[2];
    if (::pipe(toServer) != 0 || ::pipe(fromServer) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(toServer[0], STDIN_FILENO);
        ::dup2(fromServer[1], STDOUT_FILENO);
        for (int fd : {toServer[0], toServer[1], fromServer[0], fromServer[1]})
            ::close(fd);
        ::execl(VESKOR_CLI, VESKOR_CLI, "serve", "--port", "sim", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(toServer[0]);
    ::close(fromServer[1]);
    return {pid, adoptCFile(toServer[1], "w"), adoptCFile(fromServer[0], "r")};
}

QJsonObject call(Served &served, const QByteArray &request)
{
    std::fputs(request.constData(), served.in.get());
    std::fputc('\n', served.in.get());
    std::fflush(served.in.get());
    std::string line;
    for (int c = std::fgetc(served.out.get()); c != EOF && c != '\n';
         c = std::fgetc(served.out.get()))
        line.push_back(static_cast<char>(c));
    return QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv)
{
    const bench::Options options = bench::parseOptions(argc, argv);
    const int sends = options.shortRun ? 300 : 3000;
    std::signal(SIGPIPE, SIG_IGN);
    Served served = startServer();
    if (!served.in || !served.out) {
        std::fprintf(stderr, "bench_script_send: cannot start %s\n", VESKOR_CLI);
        return 1;
    }
    const QByteArray send = R"({"jsonrpc":"2.0","id":1,"method":"send","params":{"frame":"1B"}})";
    for (int i = 0; i < 50; ++i) // the first calls warm the pipe, the pages, the gateway's thread
        call(served, send);
    std::vector<double> client;
    std::vector<double> link;
    for (int i = 0; i < sends; ++i) {
        const Clock::time_point start = Clock::now();
        const QJsonObject answer = call(served, send);
        client.push_back(msSince(start));
        const QJsonObject result = answer.value("result").toObject();
        if (!result.contains("round_trip_ms")) {
            std::fprintf(stderr, "bench_script_send: no answer to send\n");
            return 1;
        }
        link.push_back(result.value("round_trip_ms").toDouble());
    }
    const bench::Summary through = bench::summarize(client);
    const bench::Summary own = bench::summarize(link);
    bench::printTitle("send through the scripting protocol (veskor-cli serve --port sim, 1B)");
    bench::printDistribution("the link's own round trip", own, "ms");
    bench::printDistribution("send through the protocol", through, "ms");
    const double above = through.median - own.median;
    bench::printFigure("the protocol's cost (difference of the medians)", above, "ms", "<= 0.2 ms",
                       bench::atMost(above, 0.2));
    bench::printFigure("ratio of the medians", through.median / own.median, "");

    // A sequence of the same frames beside as many sends one after another.
    constexpr int kFrames = 200;
    QJsonArray steps;
    for (int i = 0; i < kFrames; ++i)
        steps.append(QJsonObject {{"frame", "1B"}, {"expect", "01 00"}});
    const QByteArray sequence
        = QJsonDocument(QJsonObject {{"jsonrpc", "2.0"},
                                     {"id", 2},
                                     {"method", "sequence"},
                                     {"params", QJsonObject {{"steps", steps}}}})
              .toJson(QJsonDocument::Compact);
    const Clock::time_point start = Clock::now();
    const QJsonObject answer = call(served, sequence);
    const double sequenceMs = msSince(start);
    const double engineSeconds
        = answer.value("result").toObject().value("summary").toObject().value("seconds").toDouble();
    bench::printFigure("sequence of 200 frames, as the client sees it", sequenceMs, "ms");
    bench::printFigure("the same, as the replay engine timed it", engineSeconds * 1000, "ms");
    bench::printFigure("200 sends one after another (median x 200)", through.median * kFrames,
                       "ms");

    served.in.reset(); // the end of its input ends the server
    int status = 0;
    ::waitpid(served.pid, &status, 0);
    served.out.reset();
    return 0;
}
