/*
 * OSC address text becomes a table row plus numbers, and from these come the control target and
 * the checked value. matchAddress tries the rows in turn; targetOf and valueFor then depend on the
 * row's request, so a new kind of request needs a case in both.
 */
#include "OscAddresses.h"

#include <cmath>

namespace tevalon::osc
{
namespace
{
const Address table[] = {
    {"/tevalon/#/node/#/bypass", "i", Request::setBypass},
    {"/tevalon/#/node/#/send", "f", Request::setSendAmount},
    {"/tevalon/#/node/#/param/#", "f", Request::setParameter},
    {"/tevalon/#/connection/#/#/#/#/gain", "f", Request::setConnectionGain},
    {"/tevalon/#/graph", "", Request::describeGraph},
};

// Nine digits stay below 2^31, so a number is a valid int and NodeId without overflow checks.
constexpr size_t mostDigits = 9;

/** Reads the decimal number at the front of the text up to the next '/' or its end. */
std::optional<std::uint32_t> takeNumber (std::string_view& text)
{
    size_t digits = 0;
    std::uint32_t value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
    {
        if (digits == mostDigits)
            return std::nullopt;
        value = value * 10 + (std::uint32_t) (text[digits] - '0');
        ++digits;
    }
    // An empty number, as in "/tevalon//graph", is refused rather than read as 0.
    if (digits == 0)
        return std::nullopt;
    text.remove_prefix (digits);
    return value;
}

// Walks pattern and address together: "/tevalon/2/node/7/param/3" yields the numbers 2, 7, 3 and a
// count of 3.
std::optional<Match> matchRow (const Address& row, std::string_view address)
{
    Match match;
    match.address = &row;
    for (const char* p = row.pattern; *p != 0; ++p)
    {
        if (*p == '#')
        {
            const auto number = takeNumber (address);
            // The count is checked before the write below, so a pattern with more than six '#'
            // can't run past the array.
            if (! number || match.count == (int) match.numbers.size())
                return std::nullopt;
            match.numbers[(size_t) match.count++] = *number;
        }
        else
        {
            if (address.empty() || address.front() != *p)
                return std::nullopt;
            address.remove_prefix (1);
        }
    }
    // Text left after the pattern ends, such as a trailing '/', makes the match fail.
    if (! address.empty())
        return std::nullopt;
    return match;
}
} // namespace

std::span<const Address> addresses()
{
    return table;
}

std::optional<Match> matchAddress (std::string_view address)
{
    for (const auto& row : table)
        if (auto match = matchRow (row, address))
            return match->stream() >= 1 && match->stream() <= numStreams ? match : std::nullopt;
    return std::nullopt;
}

ControlTarget targetOf (const Match& match)
{
    // n[0] is the stream, which a target doesn't carry; the caller uses it to choose the graph.
    const auto& n = match.numbers;
    switch (match.address->request)
    {
        case Request::setBypass: return {ControlTarget::Kind::bypass, n[1], 0, {}};
        case Request::setSendAmount: return {ControlTarget::Kind::sendAmount, n[1], 0, {}};
        case Request::setParameter: return {ControlTarget::Kind::parameter, n[1], (int) n[2], {}};
        case Request::setConnectionGain:
        case Request::describeGraph: break;
    }
    // The four numbers after the stream are source node and channel, then destination node and
    // channel.
    Connection connection{{n[1], (int) n[2]}, {n[3], (int) n[4]}};
    return {ControlTarget::Kind::connectionGain, 0, 0, connection};
}

std::optional<float> valueFor (Request request, float argument)
{
    // Checked first because NaN would pass the gain case's upper limit test; negative infinity is
    // refused too, not taken as silence.
    if (! std::isfinite (argument))
        return std::nullopt;
    switch (request)
    {
        case Request::setBypass:
            if (argument == 0.0f || argument == 1.0f)
                return argument;
            return std::nullopt;
        case Request::setSendAmount:
        case Request::setParameter:
            if (argument >= 0.0f && argument <= 1.0f)
                return argument;
            return std::nullopt;
        case Request::setConnectionGain:
            if (argument > loudestDb)
                return std::nullopt;
            // 0 dB gives 1, -20 dB gives 0.1 and the loudest, 12 dB, about 3.98; -100 dB gives
            // exactly 0.
            return argument <= silenceDb ? 0.0f : std::pow (10.0f, argument / 20.0f);
        case Request::describeGraph: break;
    }
    return std::nullopt;
}
} // namespace tevalon::osc
