/*
 * Reuses the memory of one string: take hands over the kept buffer when it is large enough, and
 * give keeps the larger of two.
 */
#include "spare_buffer.h"

namespace veskor {

std::string SpareBuffer::take(std::size_t bytes)
{
    std::string buffer;
    if (m_spare.capacity() >= bytes)
        buffer.swap(m_spare);
    buffer.clear();
    buffer.reserve(bytes);
    return buffer;
}

void SpareBuffer::give(std::string &&buffer)
{
    if (buffer.capacity() > m_spare.capacity() && buffer.capacity() <= m_largest)
        m_spare.swap(buffer);
}

} // namespace veskor
