// LocalizableStrings::parse on any bytes, then formatPlaceholders on every text it gives.

#include "FuzzSupport.h"
#include "platform/FormatPlaceholders.h"
#include "platform/LocalizableStrings.h"

#include <QSet>

namespace
{

// Holds both outcomes to account: a refusal must carry a message and a position within the text,
// while an accepted format must yield a bounded list of arguments that can each be printed.
void checkFormat(QStringView format)
{
    using namespace parlor;
    FormatError error;
    const std::optional<QList<FormatPlaceholder>> placeholders = formatPlaceholders(format, &error);
    if (!placeholders) {
        FUZZ_CHECK(!error.message.isEmpty());
        // The offset may equal the size, so an error found at the end passes: for a 3-character
        // format, 0 to 3 are accepted.
        FUZZ_CHECK(error.offset >= 0 && error.offset <= format.size());
        return;
    }
    const QList<FormatArgument> arguments = formatArguments(*placeholders);
    FUZZ_CHECK(arguments.size() <= maximumFormatArgument);
    for (const FormatArgument& argument : arguments)
        FUZZ_CHECK(!argument.toString().isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace parlor;
    const QByteArrayView bytes = fuzz::bytesOf(data, size);
    LocalizableStringsError error;
    const std::optional<LocalizableStrings> table = LocalizableStrings::parse(bytes, &error);
    if (!table) {
        FUZZ_CHECK(!error.message.isEmpty());
        FUZZ_CHECK(!error.toString().isEmpty());
    } else {
        QSet<QString> keys;
        for (const LocalizableStrings::Entry& entry : table->entries()) {
            FUZZ_CHECK(!entry.key.isEmpty());
            // Keys must be unique for the lookup below to be comparable with this entry; two
            // entries sharing a key but not a text could not both match it.
            FUZZ_CHECK(!keys.contains(entry.key));
            keys.insert(entry.key);
            FUZZ_CHECK(table->text(entry.key) == entry.text);
            FUZZ_CHECK(entry.line >= 1);
            checkFormat(entry.text);
        }
        FUZZ_CHECK(table->size() == keys.size());
    }
    // Runs even when the table was refused, so the format parser also meets texts that no table
    // entry holds.
    checkFormat(QString::fromUtf8(bytes));
    return 0;
}
