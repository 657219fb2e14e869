/*
 * Keeps one table of text entries, each tying a variant's name and help to the switch it turns on
 * or to the buffer size it sets. Variants::all, parseVariants, formatVariants and variantNames all
 * walk this table, so a variant added as a row is known to all four. Parsing splits the text on
 * commas, trims each item, looks its key up in the table and checks any "=N" against the allowed
 * buffer range.
 */
#include "Variants.h"

#include <charconv>

namespace sim {

namespace {

// Which buffer size an entry's "=N" sets; None for the switches and for "all", which parseVariants
// handles by its key.
enum class BufferOf { None, Both, FlashBsl, RamBsl };

// The text form, declared once: a switch, or a buffer size taking "=N".
struct Entry {
    VariantName text;
    // The switch the entry turns on, or null for an entry that takes a number.
    bool Variants::*flag;
    BufferOf buffer;
};

const std::vector<Entry>& entries()
{
    // The order of these rows is the order variantNames lists them in and formatVariants writes
    // the switches in.
    static const std::vector<Entry> table{
        {{"byte-writes-refused", "a flash write needing a byte write is refused (0x06; silent under Fast)"},
         &Variants::byteWritesRefused,
         BufferOf::None},
        {{"buffer=N", "both boot loaders take at most N core bytes a command (33-62; more: 0x08, silent under Fast)"},
         nullptr,
         BufferOf::Both},
        {{"flash-buffer=N", "the boot loader in flash takes at most N core bytes a command"},
         nullptr,
         BufferOf::FlashBsl},
        {{"ram-buffer=N", "the RAM BSL takes at most N core bytes a command"}, nullptr, BufferOf::RamBsl},
        {{"pmm-bytewise", "PMMCTL0 stored a byte at a time: the first forced reset only unlocks, the second resets"},
         &Variants::pmmBytewise,
         BufferOf::None},
        {{"pur-high", "PUR held high: after the forced reset the boot loader enumerates again as 2047:0200"},
         &Variants::purHigh,
         BufferOf::None},
        {{"own-ram-bsl-version", "the RAM BSL answers its version from a constant of its own (00 07 08 38)"},
         &Variants::ramBslOwnVersion,
         BufferOf::None},
        {{"stale-after-load-pc", "after Load PC the old node stays on the bus 500 ms, answering nothing"},
         &Variants::staleAfterLoadPc,
         BufferOf::None},
        {{"late-refusal", "a refused password is answered after its mass erase, 1.5 s later"},
         &Variants::lateRefusal,
         BufferOf::None},
        {{"all=N", "every variant above, both buffers N core bytes"}, nullptr, BufferOf::None},
    };
    return table;
}

// Only spaces and tabs at either end are dropped, so "buffer = 40" keeps the inner space in its
// key and is refused as an unknown variant.
std::string_view trim(std::string_view AText)
{
    while (!AText.empty() && (AText.front() == ' ' || AText.front() == '\t'))
        AText.remove_prefix(1);
    while (!AText.empty() && (AText.back() == ' ' || AText.back() == '\t'))
        AText.remove_suffix(1);
    return AText;
}

// The name of an entry without its "=N".
std::string_view keyOf(const VariantName& AName)
{
    const std::string_view name = AName.name;
    // A switch's name holds no '=', so find gives npos and substr keeps the whole name.
    return name.substr(0, name.find('='));
}

std::optional<std::size_t> bufferSize(std::string_view AValue)
{
    std::size_t n = 0;
    // from_chars takes no sign or leading space, and the whole value must be digits: "40x" or an
    // empty value after "=" give nothing, as does any size outside 33 to 62.
    const auto [end, error] = std::from_chars(AValue.data(), AValue.data() + AValue.size(), n);
    if (error != std::errc() || end != AValue.data() + AValue.size() || n < kMinBuffer || n > kMaxBuffer)
        return std::nullopt;
    return n;
}

}  // namespace

Variants Variants::all(std::size_t ABuffer)
{
    Variants v;
    // Entries with a null flag (the three buffer entries and "all") are skipped, so every switch
    // in the table, and only those, is turned on.
    for (const Entry& e : entries())
        if (e.flag)
            v.*e.flag = true;
    v.flashBslBuffer = v.ramBslBuffer = ABuffer;
    return v;
}

std::optional<Variants> parseVariants(std::string_view AText, std::string& AError)
{
    Variants v;
    while (!AText.empty()) {
        // Each pass cuts one item off the front; with no comma left the rest is the last item, so
        // "a,,b" or a trailing comma only yield empty items, which are skipped.
        const std::size_t comma = AText.find(',');
        const std::string_view item = trim(AText.substr(0, comma));
        AText = comma == std::string_view::npos ? std::string_view() : AText.substr(comma + 1);
        if (item.empty())
            continue;
        const std::size_t eq = item.find('=');
        const std::string_view key = item.substr(0, eq);
        const Entry* found = nullptr;
        for (const Entry& e : entries())
            if (keyOf(e.text) == key)
                found = &e;
        if (!found) {
            AError = "unknown variant \"" + std::string(item) + "\"";
            return std::nullopt;
        }
        // Whether an entry takes a number is read off its name: only names holding "=N" do.
        const bool takesNumber = std::string_view(found->text.name).find('=') != std::string_view::npos;
        if (!takesNumber) {
            if (eq != std::string_view::npos) {
                AError = "variant " + std::string(key) + " takes no value";
                return std::nullopt;
            }
            v.*found->flag = true;
            continue;
        }
        const auto n = eq == std::string_view::npos ? std::nullopt : bufferSize(item.substr(eq + 1));
        if (!n) {
            AError = "variant " + std::string(key) + " needs a size of " + std::to_string(kMinBuffer) + " to "
                     + std::to_string(kMaxBuffer) + " core bytes (" + std::string(item) + ")";
            return std::nullopt;
        }
        // This replaces everything set so far, while later items still apply:
        // "buffer=40,all=50,ram-buffer=45" ends with every switch on, the flash buffer 50 and the
        // RAM buffer 45.
        if (key == "all")
            v = Variants::all(*n);  // every switch on, both buffers N
        // A repeated size item overwrites the earlier one.
        if (found->buffer == BufferOf::Both || found->buffer == BufferOf::FlashBsl)
            v.flashBslBuffer = *n;
        if (found->buffer == BufferOf::Both || found->buffer == BufferOf::RamBsl)
            v.ramBslBuffer = *n;
    }
    return v;
}

// Never writes "buffer" or "all": sizes always come out as flash-buffer and ram-buffer, which
// parseVariants reads back into equal Variants; the default gives an empty text.
std::string formatVariants(const Variants& AVariants)
{
    std::string text;
    const auto add = [&text](std::string_view AItem) {
        if (!text.empty())
            text += ',';
        text += AItem;
    };
    for (const Entry& e : entries())
        if (e.flag && AVariants.*e.flag)
            add(keyOf(e.text));
    if (AVariants.flashBslBuffer)
        add("flash-buffer=" + std::to_string(*AVariants.flashBslBuffer));
    if (AVariants.ramBslBuffer)
        add("ram-buffer=" + std::to_string(*AVariants.ramBslBuffer));
    return text;
}

const std::vector<VariantName>& variantNames()
{
    // Copied from the table once, on the first call.
    static const std::vector<VariantName> names = [] {
        std::vector<VariantName> list;
        for (const Entry& e : entries())
            list.push_back(e.text);
        return list;
    }();
    return names;
}

}  // namespace sim
