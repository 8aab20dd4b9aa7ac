#include "model/ErrorDescription.h"

#include "core/ParlorError.h"
#include "model/Localization.h"

namespace parlor
{

QString userErrorText(const std::exception& error)
{
    if (const auto* parlor = dynamic_cast<const ParlorError*>(&error)) {
        if (!parlor->description().isEmpty())
            return parlor->description();
        return Localization::text(parlor->localizationKey());
    }
    return QString::fromUtf8(error.what());
}

QString userErrorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return userErrorText(e);
    } catch (...) {
        return Localization::text(QStringLiteral("error.unknown"));
    }
}

} // namespace parlor
