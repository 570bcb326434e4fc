#include "read_thread.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace veskor {

ReadThread::ReadThread(HandOver &handOver, LinkState &link, std::function<void()> onDataReceived)
    : Worker(handOver)
    , m_link(link)
    , m_onDataReceived(std::move(onDataReceived))
{ }

ReadThread::~ReadThread()
{
    Stop();
}

void ReadThread::Execute()
{
    while (!Terminated()) {
        if (readPass() == Pass::PortLost) {
            // A vanished port reports hang-up for ever; watching it further would spin.
            m_portLost.store(true, std::memory_order_release);
            waitForStop();
            break;
        }
    }
}

ReadThread::Pass ReadThread::readPass()
{
    pollfd fds[2] = {{m_link.hPort, POLLIN, 0}, {stopEvent(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0)
        return errno == EINTR ? Pass::Continue : Pass::PortLost;
    if (fds[1].revents != 0)
        return Pass::Continue; // the loop test sees the stop
    if ((fds[0].revents & POLLIN) == 0)
        return (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ? Pass::PortLost
                                                                      : Pass::Continue;

    // Take everything queued in one read (bounded by RxBuf), so bursts batch into one
    // hand-over. The port is non-blocking: read() returns what is there without asking first.
    const ssize_t n = ::read(m_link.hPort, m_link.RxBuf.data(), m_link.RxBuf.size());
    if (n > 0) {
        m_link.RxCount = static_cast<int32_t>(n);
        Synchronize(m_onDataReceived);
        return Pass::Continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return Pass::Continue;
    return Pass::PortLost; // 0 bytes after "readable" or EIO: the device is gone
}

void ReadThread::waitForStop()
{
    pollfd stop {stopEvent(), POLLIN, 0};
    while (!Terminated())
        ::poll(&stop, 1, -1);
}

} // namespace veskor
