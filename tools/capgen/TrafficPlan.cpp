// Reading the traffic plan.
#include "TextFile.h"
#include "TrafficPlan.h"
#include "Capture.h"
#include "TimeLib.h"
#include <cwchar>
#include <cwctype>
#include <sstream>

namespace {

// Reads the traffic plan line by line into a TrafficPlan, checking each value as it comes and the
// required parts at the end. The reader object strips comments, keeps track of the current section
// and hands each line to the method for that section. Those methods use the small parse helpers,
// which return false without a message, and add the message themselves. A flow is resolved against
// what has been read so far, so the date, links and owners must come before the flows that use
// them. The first failure stops the reading and leaves the plan partly filled.
std::vector<std::wstring> Words(const std::wstring& s)
{
    std::vector<std::wstring> words;
    std::wistringstream in(s);
    std::wstring w;
    while (in >> w)
        words.push_back(w);
    return words;
}

// Decimal digits only, from the first character to the last, so "12x" fails. The first-digit test
// refuses the blanks and signs that wcstoull would accept. A number too big for it comes back as
// the largest value, which is over the maximum and so refused. The value is changed only on
// success.
bool ParseNumber(const std::wstring& text, DWORD& value, DWORD max = 0xFFFFFFFF)
{
    if (text.empty() || !iswdigit(text[0]))
        return false;
    wchar_t* end = nullptr;
    const unsigned long long v = wcstoull(text.c_str(), &end, 10);
    if (!end || *end != L'\0' || v > max)
        return false;
    value = static_cast<DWORD>(v);
    return true;
}

// "-" stands for nothing and reads as 0.
bool ParseCount(const std::wstring& text, DWORD& value)
{
    if (text == L"-") {
        value = 0;
        return true;
    }
    return ParseNumber(text, value);
}

bool ParseDate(const std::wstring& text, DWORD& day)
{
    int y = 0, m = 0, d = 0;
    wchar_t rest = 0;
    // The extra character conversion catches text after the day: "2024-05-01x" yields four items,
    // not three. The month is checked before GetDaysInMonth is called with it.
    if (swscanf(text.c_str(), L"%d-%d-%d%lc", &y, &m, &d, &rest) != 3 || y < 1971 || y > 2100 || m < 1 || m > 12
        || d < 1 || d > GetDaysInMonth(y, m))
        return false;
    SYSTEMTIME st = {};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(m);
    st.wDay = static_cast<WORD>(d);
    // The time fields are still zero, so this is midnight, to which ReadFlow adds the time of day
    // in seconds.
    day = SystemTimeToSeconds(st);
    return true;
}

bool ParseTimeOfDay(const std::wstring& text, DWORD& seconds)
{
    int h = 0, m = 0, s = 0;
    wchar_t rest = 0;
    // Seconds may be left out and then stay 0: "09:30" gives 9 * 3600 + 30 * 60 = 34200.
    const int n = swscanf(text.c_str(), L"%d:%d:%d%lc", &h, &m, &s, &rest);
    if ((n != 2 && n != 3) || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59)
        return false;
    seconds = static_cast<DWORD>(h * 3600 + m * 60 + s);
    return true;
}

// Splits at the first colon and needs both parts; port 0 is refused. The address may already be
// set when the port turns out wrong.
bool ParseEndpoint(const std::wstring& text, DWORD& ip, DWORD& port)
{
    const size_t colon = text.find(L':');
    return colon != std::wstring::npos && ParseIpv4(text.substr(0, colon), ip)
           && ParseNumber(text.substr(colon + 1), port, 65535) && port != 0;
}

// The word must match a table entry exactly, in lower case. An unknown word leaves the kind as it
// was.
bool ParseKind(const std::wstring& text, FlowKind& kind)
{
    static const std::pair<const wchar_t*, FlowKind> kKinds[] = {
        {L"tcp", FlowKind::Tcp},       {L"udp", FlowKind::Udp},     {L"ping", FlowKind::Ping},
        {L"pinged", FlowKind::Pinged}, {L"arp", FlowKind::Arp},     {L"dhcp", FlowKind::Dhcp},
        {L"noise", FlowKind::Noise},   {L"noise-arp", FlowKind::NoiseArp},
    };
    for (const auto& [name, k] : kKinds)
        if (text == name) {
            kind = k;
            return true;
        }
    return false;
}

// "ip" or "mac ip".
bool ParseHost(const std::wstring& text, BYTE mac[6], DWORD& ip, bool needMac)
{
    const std::vector<std::wstring> words = Words(text);
    // A lone address is accepted only where no MAC is needed, and the MAC bytes then keep their
    // values. Both words are accepted in either case.
    if (words.size() == 1 && !needMac)
        return ParseIpv4(words[0], ip);
    return words.size() == 2 && ParseMacAddress(words[0], mac) && ParseIpv4(words[1], ip);
}

// Writes straight into the caller's plan, which must outlive the reader. The section and line
// count are not reset, so a reader serves for one text.
class CPlanReader {
public:
    explicit CPlanReader(TrafficPlan& plan) : m_plan(plan) {}

    bool Read(const std::string& text, std::wstring& error)
    {
        std::istringstream in(text);
        std::string raw;
        while (std::getline(in, raw)) {
            // Counted before blank and comment lines are skipped, so the number in a message
            // matches the line in the plan.
            ++m_line;
            std::wstring line = WidenUtf8(raw);
            // A semicolon starts a comment anywhere in a line, so no name or value can contain
            // one.
            const size_t comment = line.find(L';');
            if (comment != std::wstring::npos)
                line.erase(comment);
            line = TrimText(line);
            if (line.empty())
                continue;
            if (!ReadLine(line)) {
                error = L"plan line " + std::to_wstring(m_line) + L": " + m_error;
                return false;
            }
        }
        // Missing parts show only once the whole text is read, so this message has no line number.
        if (!Finish()) {
            error = L"plan: " + m_error;
            return false;
        }
        return true;
    }

private:
    // Returning false lets a caller write "return Fail(...)" or "check || Fail(...)" and set the
    // message in the same step.
    bool Fail(const std::wstring& message)
    {
        m_error = message;
        return false;
    }

    bool ReadLine(const std::wstring& line)
    {
        // Read passes no empty line, so front and back are valid. A lone "[" fails the test for
        // the closing bracket, so the length minus 2 below cannot wrap.
        if (line.front() == L'[') {
            if (line.back() != L']')
                return Fail(L"a section name ends with ]");
            m_section = TrimText(line.substr(1, line.size() - 2));
            // "[link home]" adds a link named "home" and makes the section plain "link", so the
            // settings that follow go to that newest link.
            if (m_section.compare(0, 5, L"link ") == 0) {
                PlanLink link;
                link.name = TrimText(m_section.substr(5));
                m_plan.links.push_back(link);
                m_section = L"link";
            } else if (m_section != L"day" && m_section != L"owners" && m_section != L"flows") {
                return Fail(L"unknown section [" + m_section + L"]");
            }
            return true;
        }
        // Flow lines are columns without an equals sign, so they branch off before the search for
        // one.
        if (m_section == L"flows")
            return ReadFlow(line);
        // Split at the first equals sign; a value may contain more of them.
        const size_t eq = line.find(L'=');
        if (eq == std::wstring::npos)
            return Fail(L"a line needs name = value");
        const std::wstring name = TrimText(line.substr(0, eq));
        const std::wstring value = TrimText(line.substr(eq + 1));
        if (m_section == L"day")
            return ReadDay(name, value);
        // There is a last link here, because the section becomes "link" only right after one has
        // been added.
        if (m_section == L"link")
            return ReadLink(m_plan.links.back(), name, value);
        if (m_section == L"owners")
            return ReadOwner(name, value);
        // Reached only before the first section, since an unknown section name has already stopped
        // the reading.
        return Fail(L"a line outside any section");
    }

    bool ReadDay(const std::wstring& name, const std::wstring& value)
    {
        DWORD seed = 0;
        if (name == L"date")
            return ParseDate(value, m_plan.day) || Fail(L"the date is YYYY-MM-DD");
        if (name == L"seed") {
            if (!ParseNumber(value, seed))
                return Fail(L"the seed is a number");
            m_plan.seed = seed;
            return true;
        }
        if (name == L"totals") {
            m_plan.totals = value;
            return true;
        }
        return Fail(L"unknown name " + name);
    }

    bool ReadLink(PlanLink& link, const std::wstring& name, const std::wstring& value)
    {
        // The device line is judged by the framing known at that point, so a framing line that
        // changes it belongs before the device line.
        const bool ethernet = link.framing == LinkFraming::Ethernet;
        if (name == L"capture")
            link.capture = value;
        else if (name == L"description")
            link.description = value;
        else if (name == L"adapter")
            link.adapter = value;
        else if (name == L"framing") {
            if (value != L"ethernet" && value != L"ppp")
                return Fail(L"framing is ethernet or ppp");
            link.framing = value == L"ethernet" ? LinkFraming::Ethernet : LinkFraming::Ppp;
        } else if (name == L"device") {
            if (!ParseHost(value, link.deviceMac, link.deviceIp, ethernet))
                return Fail(ethernet ? L"an Ethernet device is <mac> <ip>" : L"the device is <ip>");
        } else if (name == L"gateway") {
            // A gateway needs its MAC address whatever the framing.
            if (!ParseHost(value, link.gatewayMac, link.gatewayIp, true))
                return Fail(L"the gateway is <mac> <ip>");
        } else if (name == L"mss") {
            // The parser checks the upper bound and the second test the lower one. A value under
            // 536 is already stored when it is refused, but the reading stops there.
            if (!ParseNumber(value, link.mss, 9000) || link.mss < 536)
                return Fail(L"mss is 536 to 9000");
        } else if (name == L"rtt") {
            if (!ParseNumber(value, link.rttMs, 10000))
                return Fail(L"rtt is milliseconds, at most 10000");
        } else if (name == L"segment") {
            if (!ParseNumber(value, link.segmentMs, 1000))
                return Fail(L"segment is milliseconds, at most 1000");
        } else {
            return Fail(L"unknown name " + name);
        }
        return true;
    }

    bool ReadOwner(const std::wstring& name, const std::wstring& value)
    {
        if (name == L"default") {
            // Only the name is kept. Finish looks it up, so the default may stand before the owner
            // it names.
            m_plan.defaultOwner = value;
            return true;
        }
        const size_t comma = value.find(L',');
        PlanOwner owner;
        // Without a comma the position is npos, so the whole value is the process and the module
        // stays empty.
        owner.process = TrimText(value.substr(0, comma));
        if (comma != std::wstring::npos)
            owner.module = TrimText(value.substr(comma + 1));
        if (owner.process.empty() || owner.process.find_first_of(L"#=") != std::wstring::npos)
            return Fail(L"an owner is an image path, optionally a comma and a module path");
        // A name given twice keeps the later owner.
        m_plan.owners[name] = owner;
        return true;
    }

    bool ReadFlow(const std::wstring& line)
    {
        const std::vector<std::wstring> w = Words(line);
        // Eight columns are required; the ninth is the repeat. Columns are split at white space,
        // so none can contain a blank.
        if (w.size() != 8 && w.size() != 9)
            return Fail(L"a flow is: time link owner kind local remote up down [xN/M]");
        PlanFlow flow;
        flow.line = m_line;
        DWORD timeOfDay = 0;
        if (!ParseTimeOfDay(w[0], timeOfDay))
            return Fail(L"the time is HH:MM[:SS]");
        // Both are in seconds: "08:15" adds 29700 to the plan's midnight.
        flow.start = m_plan.day + timeOfDay;
        size_t link = 0;
        // The first link with the name wins. The flow keeps its index, which stays right when the
        // list of links grows.
        while (link < m_plan.links.size() && m_plan.links[link].name != w[1])
            ++link;
        if (link == m_plan.links.size())
            return Fail(L"no link named " + w[1]);
        flow.link = link;
        if (!ParseKind(w[3], flow.kind))
            return Fail(L"unknown kind " + w[3]);
        const bool noise = flow.kind == FlowKind::Noise || flow.kind == FlowKind::NoiseArp;
        flow.owner = w[2] == L"-" ? L"" : w[2];
        // Fails both ways round: noise that names an owner, and the device's own traffic with "-"
        // in place of one.
        if (noise != flow.owner.empty())
            return Fail(noise ? L"noise has no owner (-)" : L"the device's traffic names its owner");
        if (!noise && !m_plan.owners.count(flow.owner))
            return Fail(L"no owner named " + flow.owner);
        const bool ported = flow.kind == FlowKind::Tcp || flow.kind == FlowKind::Udp || flow.kind == FlowKind::Dhcp;
        // For a kind with ports this fails on a bad number or on 0; for the others it fails on
        // anything but "-".
        if (ported ? !ParseNumber(w[4], flow.localPort, 65535) || flow.localPort == 0 : w[4] != L"-")
            return Fail(ported ? L"the local port is 1 to 65535" : L"this kind has no local port (-)");
        if (!ReadRemote(flow, w[5]))
            return false;
        if (!ParseCount(w[6], flow.up) || !ParseCount(w[7], flow.down))
            return Fail(L"up and down are numbers or -");
        // For these kinds up and down are datagram sizes in bytes. TCP is not limited here.
        if ((flow.kind == FlowKind::Udp || flow.kind == FlowKind::Dhcp || flow.kind == FlowKind::Noise)
            && (flow.up > 1400 || flow.down > 1400))
            return Fail(L"a datagram holds at most 1400 bytes");
        // For echoes the up column is the number of requests and the down column the size of each.
        if ((flow.kind == FlowKind::Ping || flow.kind == FlowKind::Pinged) && (flow.up > 100 || flow.down > 1400))
            return Fail(L"at most 100 echo requests of at most 1400 bytes");
        if (w.size() == 9 && !ReadRepeat(flow, w[8]))
            return false;
        // A link without Ethernet framing can carry just tcp, udp and ping flows.
        if (m_plan.links[link].framing != LinkFraming::Ethernet
            && (noise || flow.kind == FlowKind::Arp || flow.kind == FlowKind::Dhcp || flow.kind == FlowKind::Pinged))
            return Fail(L"this kind needs an Ethernet link");
        m_plan.flows.push_back(flow);
        return true;
    }

    bool ReadRemote(PlanFlow& flow, const std::wstring& text)
    {
        switch (flow.kind) {
        case FlowKind::Tcp:
        case FlowKind::Udp:
        case FlowKind::Dhcp:
            return ParseEndpoint(text, flow.remoteIp, flow.remotePort) || Fail(L"the remote end is ip:port");
        case FlowKind::Ping:
        case FlowKind::Pinged:
        case FlowKind::Arp:
            return ParseIpv4(text, flow.remoteIp) || Fail(L"the remote end is an address");
        case FlowKind::Noise:
        case FlowKind::NoiseArp: {
            const size_t gt = text.find(L'>');
            const bool ok = gt != std::wstring::npos && ParseIpv4(text.substr(0, gt), flow.fromIp)
                            && (flow.kind == FlowKind::Noise
                                    ? ParseEndpoint(text.substr(gt + 1), flow.remoteIp, flow.remotePort)
                                    : ParseIpv4(text.substr(gt + 1), flow.remoteIp));
            return ok || Fail(flow.kind == FlowKind::Noise ? L"noise is from>to:port" : L"noise-arp is from>asked");
        }
        }
        return false;
    }

    bool ReadRepeat(PlanFlow& flow, const std::wstring& text)
    {
        const size_t slash = text.find(L'/');
        // The shortest repeat is "x1/1", four characters. The leading x puts the slash at position
        // 1 or later, so the count's length cannot wrap. "x3/10" gives 3 times, 10 minutes apart;
        // 0 is refused for either number.
        if (text.size() < 4 || text[0] != L'x' || slash == std::wstring::npos
            || !ParseNumber(text.substr(1, slash - 1), flow.repeat, 1000) || flow.repeat == 0
            || !ParseNumber(text.substr(slash + 1), flow.repeatMinutes, 1440) || flow.repeatMinutes == 0)
            return Fail(L"a repeat is xN/M: N times, M minutes apart");
        return true;
    }

    bool Finish()
    {
        if (m_plan.day == 0)
            return Fail(L"[day] needs a date");
        if (m_plan.totals.empty())
            return Fail(L"[day] needs the totals file name");
        if (!m_plan.owners.count(m_plan.defaultOwner))
            return Fail(L"[owners] needs a default that names an owner");
        for (const PlanLink& link : m_plan.links) {
            if (link.capture.empty() || link.description.empty() || link.adapter.empty() || link.deviceIp == 0)
                return Fail(L"link " + link.name + L" needs capture, description, adapter and device");
            // Only Ethernet links need a gateway; others may leave it out.
            if (link.framing == LinkFraming::Ethernet && link.gatewayIp == 0)
                return Fail(L"Ethernet link " + link.name + L" needs a gateway");
        }
        return true;
    }

    TrafficPlan& m_plan;
    std::wstring m_section;
    std::wstring m_error;
    int m_line = 0;
};

} // namespace

bool ParseTrafficPlan(const std::string& text, TrafficPlan& plan, std::wstring& error)
{
    // Clears whatever the caller's plan held, so nothing from an earlier read mixes in.
    plan = TrafficPlan();
    return CPlanReader(plan).Read(text, error);
}

bool ReadTrafficPlan(const std::wstring& path, TrafficPlan& plan, std::wstring& error)
{
    // The bytes go on as they are; the reader widens them from UTF-8 one line at a time.
    std::vector<BYTE> data;
    if (!ReadWholeFile(path, data)) {
        error = L"cannot read " + path;
        return false;
    }
    return ParseTrafficPlan(std::string(data.begin(), data.end()), plan, error);
}

bool ParseIpv4(const std::wstring& text, DWORD& address)
{
    unsigned a, b, c, d;
    wchar_t rest;
    if (swscanf(text.c_str(), L"%u.%u.%u.%u%lc", &a, &b, &c, &d, &rest) != 4 || a > 255 || b > 255 || c > 255 || d > 255)
        return false;
    address = a << 24 | b << 16 | c << 8 | d;
    return true;
}

std::wstring FormatMac(const BYTE mac[6])
{
    // Six pairs of digits and five colons are 17 characters, plus the terminating null.
    wchar_t text[18];
    swprintf(text, 18, L"%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

std::wstring FormatIpv4(DWORD address)
{
    wchar_t text[16];
    swprintf(text, 16, L"%lu.%lu.%lu.%lu", address >> 24, (address >> 16) & 255, (address >> 8) & 255, address & 255);
    return text;
}
