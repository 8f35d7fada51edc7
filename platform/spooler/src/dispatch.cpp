// The request table: each operation code with its handler and the rights it needs, and the
// one place that reads a request's code and handle and answers it.
#include "service_impl.h"

namespace corvix::spooler::svc {

const ServiceImpl::Route* ServiceImpl::RouteOf(std::uint32_t op) {
    using S = ServiceImpl;
    constexpr bool kServer = false, kHandle = true;
    // Static storage keeps the returned row valid after the call, and constexpr lets the
    // assertions below read the table while compiling.
    static constexpr Route kRoutes[] = {
        {Op::OpenPrinter, kServer, Right::None,
         [](S& s, Call& c) { return s.OpOpen(c.session, c.who, c.r, c.w, false); }},
        {Op::ClosePrinter, kHandle, Right::None, [](S& s, Call& c) { return s.OpClose(c.hid); }},
        {Op::GetPrinter, kHandle, Right::None,
         [](S& s, Call& c) { return s.OpGetPrinter(*c.h, c.r, c.w); }},
        // Its rights depend on the level.
        {Op::SetPrinter, kHandle, Right::None,
         [](S& s, Call& c) { return s.OpSetPrinter(*c.h, c.r); }},
        {Op::EnumPrinters, kServer, Right::None,
         [](S& s, Call& c) { return s.OpEnumPrinters(c.r, c.w); }},
        {Op::AddPrinter, kServer, Right::Admin,
         [](S& s, Call& c) { return s.OpOpen(c.session, c.who, c.r, c.w, true); }},
        {Op::DeletePrinter, kHandle, Right::Administer,
         [](S& s, Call& c) { return s.OpDeletePrinter(*c.h); }},
        {Op::AddDriver, kServer, Right::Admin, [](S& s, Call& c) { return s.OpAddDriver(c.r); }},
        {Op::EnumDrivers, kServer, Right::None,
         [](S& s, Call& c) { return s.OpEnumDrivers(c.r, c.w); }},
        {Op::GetDriver, kHandle, Right::None,
         [](S& s, Call& c) { return s.OpGetDriver(*c.h, c.r, c.w); }},
        {Op::DeleteDriver, kServer, Right::Admin,
         [](S& s, Call& c) { return s.OpDeleteDriver(c.r); }},
        {Op::AddMonitor, kServer, Right::Admin, [](S& s, Call& c) { return s.OpAddMonitor(c.r); }},
        {Op::DeleteMonitor, kServer, Right::Admin,
         [](S& s, Call& c) { return s.OpDeleteMonitor(c.r); }},
        {Op::EnumMonitors, kServer, Right::None,
         [](S& s, Call& c) { return s.OpEnumMonitors(c.w); }},
        {Op::EnumPorts, kServer, Right::None, [](S& s, Call& c) { return s.OpEnumPorts(c.w); }},
        {Op::DeletePort, kServer, Right::Admin, [](S& s, Call& c) { return s.OpDeletePort(c.r); }},
        // A port's status is its monitor's to set (inside the service), or an administrator's.
        {Op::SetPort, kServer, Right::Service, [](S& s, Call& c) { return s.OpSetPort(c.r); }},
        {Op::GetData, kHandle, Right::None,
         [](S& s, Call& c) { return s.OpGetData(*c.h, c.r, c.w); }},
        {Op::SetData, kHandle, Right::Use, [](S& s, Call& c) { return s.OpSetData(*c.h, c.r); }},
        {Op::EnumData, kHandle, Right::None,
         [](S& s, Call& c) { return s.OpEnumData(*c.h, c.r, c.w); }},
        {Op::DeleteData, kHandle, Right::Use,
         [](S& s, Call& c) { return s.OpDeleteData(*c.h, c.r); }},
        {Op::StartDoc, kHandle, Right::Use,
         [](S& s, Call& c) { return s.OpStartDoc(*c.h, c.r, c.w); }},
        {Op::StartPage, kHandle, Right::None, [](S& s, Call& c) { return s.OpPage(c.hid, false); }},
        {Op::Write, kHandle, Right::None,
         [](S& s, Call& c) { return s.OpWrite(*c.h, c.r, c.noReply, c.data); }},
        {Op::EndPage, kHandle, Right::None, [](S& s, Call& c) { return s.OpPage(c.hid, true); }},
        {Op::EndDoc, kHandle, Right::None, [](S& s, Call& c) { return s.OpEndDoc(*c.h, false); }},
        {Op::Abort, kHandle, Right::None, [](S& s, Call& c) { return s.OpEndDoc(*c.h, true); }},
        {Op::GetJob, kHandle, Right::None,
         [](S& s, Call& c) { return s.OpGetJob(*c.h, c.r, c.w); }},
        // The job's owner or an administrator, decided by the handler.
        {Op::SetJob, kHandle, Right::None, [](S& s, Call& c) { return s.OpSetJob(*c.h, c.r); }},
        {Op::EnumJobs, kHandle, Right::None,
         [](S& s, Call& c) { return s.OpEnumJobs(*c.h, c.r, c.w); }},
        {Op::AddPortEx, kServer, Right::Admin, [](S& s, Call& c) { return s.OpAddPortEx(c.r); }},
        // The monitor decides from the access the handle was granted.
        {Op::XcvData, kHandle, Right::None,
         [](S& s, Call& c) { return s.OpXcvData(*c.h, c.r, c.w); }},
        {Op::AddPort, kServer, Right::Admin, [](S& s, Call& c) { return s.OpAddPort(c.r); }},
        {Op::ConfigurePort, kServer, Right::Admin,
         [](S& s, Call& c) { return s.OpConfigurePort(c.r); }},
    };
    constexpr std::size_t kCount = sizeof kRoutes / sizeof kRoutes[0];
    // Codes start at 1, so the 34 rows need Op::Last to be 35. A new operation without a row, or a
    // row without a code, stops the build here.
    static_assert(kCount + 1 == static_cast<std::size_t>(Op::Last));
    // The lookup is by position, so each row must stand at its code minus one: ClosePrinter, in
    // the second row, must have the value 2. A row out of place would run another operation's
    // handler under the wrong right.
    static_assert([] {
        for (std::size_t i = 0; i < kCount; ++i)
            if (static_cast<std::size_t>(kRoutes[i].op) != i + 1)
                return false;
        return true;
    }());
    // Zero must be refused before the subtraction below, where the unsigned op - 1 would wrap to a
    // huge index.
    if (op == 0 || op > kCount)
        return nullptr;
    return &kRoutes[op - 1];
}

// For a server route h is null, so Use and Administer can be met only on a handle route.
// Right::None passes everyone here and leaves any further check to the handler.
bool ServiceImpl::Permitted(const Route& route, std::uint64_t session, const Identity& who,
                            const SHandle* h) {
    switch (route.right) {
        case Right::None:
            return true;
        case Right::Admin:
            return IsAdmin(who);
        case Right::Use:
            // Either bit is enough: a handle granted only PRINTER_ACCESS_ADMINISTER also passes
            // for Use.
            return h != nullptr &&
                   (h->granted & (PRINTER_ACCESS_USE | PRINTER_ACCESS_ADMINISTER)) != 0;
        case Right::Administer:
            return h != nullptr && (h->granted & PRINTER_ACCESS_ADMINISTER) != 0;
        case Right::Service:
            // Session 0 stands for calls from inside the service, which need no administrator
            // identity.
            return session == 0 || IsAdmin(who);
    }
    return false;
}

// Returns 0 when the handler may run. The checks go from code to handle to rights, so an unknown
// code is reported before a bad handle, and a bad handle before missing rights.
DWORD ServiceImpl::Admit(std::uint64_t session, const Identity& who, Reader& r, const Route** route,
                         SHandle* copy, std::uint64_t* hid) {
    std::uint32_t op = r.U32();
    if (!r.ok())
        return ERROR_INVALID_PARAMETER;
    *route = RouteOf(op);
    if (*route == nullptr)
        return ERROR_INVALID_FUNCTION;
    *hid = 0;
    if ((*route)->onHandle) {
        *hid = r.U64();
        // The lock covers both the search and the copy, since the entry could be closed by another
        // thread in between. It is released before the rights check and the handler.
        std::lock_guard lock(mu_);
        auto it = handles_.find(*hid);
        // A handle of another session gets the same answer as one that does not exist. A request
        // too short to hold the number also ends here, whatever the search found.
        if (!r.ok() || it == handles_.end() || it->second->session != session)
            return ERROR_INVALID_HANDLE;
        *copy = *it->second;
    }
    if (!Permitted(**route, session, who, (*route)->onHandle ? copy : nullptr))
        return ERROR_ACCESS_DENIED;
    return 0;
}

std::string ServiceImpl::Dispatch(std::uint64_t session, const Identity& who, std::string_view req,
                                  bool* noReply, SocketData* data) {
    Writer out;
    // The handler writes here and not into out, because the error code comes first in the reply
    // but is known only once the handler has returned.
    Writer body;
    DWORD err = ERROR_INVALID_PARAMETER;
    try {
        Reader r(req.data(), req.size());
        const Route* route = nullptr;
        SHandle copy;
        std::uint64_t hid = 0;
        err = Admit(session, who, r, &route, &copy, &hid);
        if (err == 0) {
            // Call refers to locals of this function, so it is good only while run is executing.
            Call call{session, who, r, body, &copy, hid, noReply, data};
            err = route->run(*this, call);
        }
    } catch (const std::bad_alloc&) {
        err = ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        err = ERROR_INVALID_PARAMETER;
    }
    out.U32(err);
    // The body is appended whatever err is, so after a failure it holds what the handler had
    // written by then.
    out.Data() += body.Data();
    return std::move(out.Data());
}

}  // namespace corvix::spooler::svc
