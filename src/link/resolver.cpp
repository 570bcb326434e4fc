/*
 * Turns a host and port into socket addresses without letting a slow name service hold the caller
 * past its deadline. resolve() first tries the host as a numeric address; failing that, it starts
 * a detached thread that runs a shared Lookup, and sits in waitFor() on that lookup's event. The
 * thread stores its result under the mutex and then signals, and only after that signal does
 * resolve() collect the addresses or the reason for their absence.
 */
#include "resolver.h"

#include "fd/error_text.h"
#include "fd/event_fd.h"
#include "fd/mutex.h"
#include "fd/poll_timeout.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <thread>

namespace veskor::net {

Ready waitFor(int fd, short events, int stopEvent, Clock::time_point deadline)
{
    // An interrupted poll comes back here, so the time left is worked out afresh and signals
    // cannot stretch the wait.
    for (;;) {
        if (Clock::now() >= deadline)
            return Ready::TimedOut;
        pollfd fds[2] = {{fd, events, 0}, {stopEvent, POLLIN, 0}};
        const int ready = ::poll(fds, 2, msUntil(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Ready::Failed;
        // Looked at before `fd`, so a stop wins when both are ready.
        if (fds[1].revents != 0)
            return Ready::Stopped;
        // poll also reports errors and hang-ups that were not asked for; these count as Yes, and
        // the caller's next call on `fd` meets them.
        return ready == 0 ? Ready::TimedOut : Ready::Yes;
    }
}

namespace {

std::vector<SocketAddress> toAddresses(const addrinfo *list)
{
    std::vector<SocketAddress> out;
    for (const addrinfo *at = list; at != nullptr; at = at->ai_next) {
        // An address too long for sockaddr_storage would overrun the copy below.
        if (at->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        SocketAddress address;
        std::memcpy(&address.storage, at->ai_addr, at->ai_addrlen);
        address.length = at->ai_addrlen;
        out.push_back(address);
    }
    return out;
}

addrinfo lookupHints(bool numericHost)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (numericHost ? AI_NUMERICHOST : 0);
    return hints;
}

// One name looked up on a thread of its own. getaddrinfo cannot be interrupted: when the caller
// gives up (time-out, Disconnect) the thread is left to finish alone, and what it finds then
// goes nowhere. The state is shared, so whichever of the two ends last frees it.
class Lookup
{
public:
    // Throws std::system_error when its event cannot be created.
    Lookup() = default;

    int event() const { return m_event.fd(); }

    // On the lookup's thread.
    void run(const std::string &host, const std::string &service)
    {
        const addrinfo hints = lookupHints(false);
        addrinfo *list = nullptr;
        const int error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
        // Saved at once, as locking or copying the list could change errno.
        const int systemError = errno;
        {
            MutexLock lock(m_mutex);
            m_error = error;
            m_systemError = systemError;
            if (error == 0)
                m_addresses = toAddresses(list);
            m_done = true;
        }
        if (list != nullptr)
            ::freeaddrinfo(list);
        // Signalled last, so a woken waiter finds the result already stored.
        m_event.signal();
    }

    // Once event() is readable: the addresses, or the reason there are none.
    std::vector<SocketAddress> addresses(std::string &why) const
    {
        MutexLock lock(m_mutex);
        // EAI_SYSTEM only says that the cause is in errno, so the saved value gives the text.
        if (m_error == EAI_SYSTEM)
            why = errorText(m_systemError);
        else if (m_error != 0)
            why = ::gai_strerror(m_error);
        return m_addresses;
    }

private:
    mutable Mutex m_mutex;
    bool m_done GUARDED_BY(m_mutex) = false;
    int m_error GUARDED_BY(m_mutex) = 0;
    int m_systemError GUARDED_BY(m_mutex) = 0;
    std::vector<SocketAddress> m_addresses GUARDED_BY(m_mutex);
    const EventFd m_event;
};

} // namespace

Outcome resolve(const Address &address, int stopEvent, Clock::time_point deadline,
                std::chrono::milliseconds budget, std::vector<SocketAddress> &out,
                PortFailure &failure)
{
    const std::string service = std::to_string(address.port);
    // A numeric address needs no lookup, and no thread.
    const addrinfo numeric = lookupHints(true);
    addrinfo *list = nullptr;
    if (::getaddrinfo(address.host.c_str(), service.c_str(), &numeric, &list) == 0) {
        out = toAddresses(list);
        ::freeaddrinfo(list);
        return Outcome::Done;
    }
    std::shared_ptr<Lookup> lookup;
    try {
        lookup = std::make_shared<Lookup>();
        // The thread owns copies of the strings and a share of the lookup, because resolve() may
        // return, and its arguments vanish, while getaddrinfo still runs.
        std::thread([lookup, host = address.host, service] {
            lookup->run(host, service);
        }).detach();
    } catch (const std::exception &e) {
        failure.failure = Failure::NoResources;
        failure.detail = std::string("name lookup: ") + e.what();
        return Outcome::Failed;
    }
    switch (waitFor(lookup->event(), POLLIN, stopEvent, deadline)) {
    case Ready::Yes:
        break;
    case Ready::Stopped:
        // `failure` is left untouched: being stopped is not an error.
        return Outcome::Stopped;
    case Ready::TimedOut:
    case Ready::Failed:
        failure.failure = Failure::HostNotFound;
        // Whole seconds, rounded down: a budget of 2500 ms reads "2 s".
        failure.detail = "no answer from the name service within "
            + std::to_string(budget.count() / 1000) + " s";
        return Outcome::Failed;
    }
    std::string why;
    out = lookup->addresses(why);
    if (!out.empty())
        return Outcome::Done;
    failure.failure = Failure::HostNotFound;
    // `why` is empty here when the lookup succeeded but toAddresses() kept nothing.
    failure.detail = why.empty() ? "no address" : why;
    return Outcome::Failed;
}

} // namespace veskor::net
