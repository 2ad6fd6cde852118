/*
 * Turns the three signals into event-loop work. The constructor creates a non-blocking pipe kept
 * in the file-scope g_pipe, installs onSignal for each signal and lets a QSocketNotifier call
 * drain whenever the read end holds bytes. drain runs in the event loop, so slots connected to
 * signalled may do what a handler may not. The destructor restores the default handlers before
 * closing the pipe, so no handler is left writing to a closed descriptor.
 */
#include "signalpipe.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace tav {
namespace {

int g_pipe[2] = { -1, -1 };

extern "C" void onSignal(int signo)
{
    // write may change errno, and the code this handler interrupted may be about to read it.
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(signo);
    // A full pipe already holds a pending stop; losing this byte loses nothing.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &b, 1);
    errno = saved;
}

} // namespace

SignalPipe::SignalPipe(QObject* parent)
    : QObject(parent)
{
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot create the signal pipe");
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalPipe::drain);
}

SignalPipe::~SignalPipe()
{
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void SignalPipe::drain()
{
    unsigned char b = 0;
    bool hangUp = false, stop = false;
    int stopSignal = 0;
    // The read end is non-blocking, so the loop ends with -1 once the pipe is empty instead of
    // waiting.
    while (::read(g_pipe[0], &b, 1) == 1) {
        if (b == SIGHUP) {
            hangUp = true;
        } else {
            stop = true;
            // When SIGINT and SIGTERM both arrived before one drain, the byte read last decides
            // which is emitted.
            stopSignal = b;
        }
    }
    // Several hang-ups in a row ask for one reopening.
    if (hangUp)
        emit signalled(SIGHUP);
    if (stop)
        emit signalled(stopSignal);
}

} // namespace tav
