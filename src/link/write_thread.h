#pragma once

#include "link_state.h"
#include "worker.h"

#include <atomic>
#include <functional>

namespace veskor {

// Writes the frame in TxBuf/TxCount each time it is resumed, records the outcome in TxOk, has
// the main thread run OnWriteDone, and sleeps again.
class WriteThread : public Worker
{
public:
    WriteThread(HandOver &handOver, LinkState &link, std::function<void()> onWriteDone);
    ~WriteThread() override;

    // Hands the frame now in TxBuf/TxCount to the worker and wakes it. A frame handed over is
    // always written, even when a stop follows at once; a plain Resume (from ClosePort) only
    // lets the worker end.
    void StartFrame();

protected:
    void Execute() override;

private:
    bool writeFrame();

    LinkState &m_link;
    std::function<void()> m_onWriteDone;
    std::atomic<bool> m_frameHandedOver {false};
};

} // namespace veskor
