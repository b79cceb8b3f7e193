// End-to-end load on a real korveld over loopback: the demo bases written by
// korvel-base, requests sent and replies awaited by clients in this process.
//   build/bin/bench_server [--benchmark_filter=...]
#include "net/framecollector.h"
#include "net/wire.h"

#include "demoserver.h"

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace korvel;

struct Korveld : bench::DemoKorveld {
    bool start() { return DemoKorveld::start(QStringLiteral(KORVEL_BIN_DIR)); }
};

Korveld* server() {
    static Korveld* k = [] {
        auto* s = new Korveld;
        if (!s->start()) {
            std::fprintf(stderr, "bench_server: korveld did not start\n");
            std::exit(1);
        }
        return s;
    }();
    return k;
}

struct Client {
    QTcpSocket socket;
    FrameCollector frames{FrameCollector::kNoLimit};

    bool connect() {
        socket.connectToHost(QHostAddress::LocalHost, server()->port);
        return socket.waitForConnected(5000);
    }
    void send(const QString& text) { socket.write(frameBytes(text)); }
    // Waits for the next reply frame that begins with keyword.
    bool awaitReply(const QString& keyword) {
        for (;;) {
            while (auto f = frames.takeFrame())
                if (frameText(*f).startsWith(keyword)) return true;
            if (!socket.waitForReadyRead(10000)) return false;
            frames.feed(socket.readAll());
        }
    }
};

void request(benchmark::State& state, const QString& frame, const QString& replyKeyword) {
    Client c;
    if (!c.connect()) {
        state.SkipWithError("cannot connect");
        return;
    }
    for (auto _ : state) {
        c.send(frame);
        if (!c.awaitReply(replyKeyword)) {
            state.SkipWithError("no reply");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RecipeRequest(benchmark::State& state) {
    request(state, QStringLiteral("$GetHSDishes=Вторые блюда<Str>Гуляш из говядины"),
            QStringLiteral("$HSDishes="));
}
BENCHMARK(BM_RecipeRequest)->UseRealTime();

void BM_DishList(benchmark::State& state) {
    request(state, QStringLiteral("$GetDishes=Вторые блюда"), QStringLiteral("$Dishes="));
}
BENCHMARK(BM_DishList)->UseRealTime();

void BM_MenNorms(benchmark::State& state) {
    request(state, QStringLiteral("$Get_Man_Norm"), QStringLiteral("$Man_Norm="));
}
BENCHMARK(BM_MenNorms)->UseRealTime();

// Ten clients (every slot) each send one recipe request; the round ends when
// all ten replies are in. Requests are served one after another by design.
void BM_TenClientsRecipe(benchmark::State& state) {
    // Clients of the runs before may still hold slots until the server has
    // handled their closes.
    QThread::msleep(200);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 10; ++i) {
        clients.push_back(std::make_unique<Client>());
        if (!clients.back()->connect()) {
            state.SkipWithError("cannot connect");
            return;
        }
    }
    const QString frame =
        QStringLiteral("$GetHSDishes=Первые блюда<Str>Борщ с капустой и картофелем");
    for (auto _ : state) {
        for (auto& c : clients) c->send(frame);
        for (auto& c : clients) c->socket.flush();
        for (auto& c : clients)
            if (!c->awaitReply(QStringLiteral("$HSDishes="))) {
                state.SkipWithError("no reply");
                return;
            }
    }
    state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_TenClientsRecipe)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    server();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
