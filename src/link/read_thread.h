#pragma once

#include "link_state.h"
#include "worker.h"

#include <atomic>
#include <functional>

namespace veskor {

// Waits for received bytes or the stop request, reads what is queued (at most RxBuf's size;
// the rest comes with the next pass) and has the main thread run OnDataReceived.
class ReadThread : public Worker
{
public:
    ReadThread(HandOver &handOver, LinkState &link, std::function<void()> onDataReceived);
    ~ReadThread() override;

    // True once the port has gone away (hang-up, error, end of data): the worker then only
    // waits for its stop instead of watching a port that reports hang-up for ever.
    bool PortLost() const { return m_portLost.load(std::memory_order_acquire); }

protected:
    void Execute() override;

private:
    enum class Pass { Continue, PortLost };
    Pass readPass();
    void waitForStop();

    LinkState &m_link;
    std::function<void()> m_onDataReceived;
    std::atomic<bool> m_portLost {false};
};

} // namespace veskor
