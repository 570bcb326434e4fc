#include "faults.h"

namespace vtsim {

void FaultPlan::clear()
{
    m_scripts.clear();
    m_replyEnabled = true;
    m_splitAt = 0;
}

std::vector<Chunk> FaultPlan::shape(Reply reply)
{
    if (!m_replyEnabled)
        return {};
    if (!m_scripts.empty()) {
        reply = std::move(m_scripts.front());
        m_scripts.pop_front();
    }
    if (reply.empty())
        return {};
    if (m_splitAt == 0 || reply.size() <= m_splitAt)
        return {Chunk {std::move(reply), false}};

    const auto cut = reply.begin() + static_cast<std::ptrdiff_t>(m_splitAt);
    m_splitAt = 0;
    return {Chunk {{reply.begin(), cut}, false}, Chunk {{cut, reply.end()}, true}};
}

} // namespace vtsim
