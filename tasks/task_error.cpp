#include "tasks/task_error.h"

#include "common/message_catalogue.h"
#include "common/token_replacer.h"

namespace TaskManagement {

namespace {

const char16_t* BuiltInText(uint32_t number)
{
    switch (number) {
    case CatalogueText::kPolicyNotFound:
        return u"Не удается найти политику резервного копирования с идентификатором \"{0}\".";
    case CatalogueText::kTaskExists:
        return u"Задание с идентификатором \"{0}\" уже существует.";
    case CatalogueText::kTaskNotFound:
        return u"Задание с идентификатором \"{0}\" не существует.";
    default:
        return u"{0}";
    }
}

}  // namespace

Common::Error IdentifiedError(uint64_t site, uint32_t code, uint32_t number, const Common::GUID& id)
{
    std::u16string pattern = Common::MessageCatalogue::StringOr(number, BuiltInText(number));
    return Common::Error(site, code, Core::TokenReplacer::FormatAlt(pattern, id));
}

Common::Error TaskNotFound(uint64_t site, const Common::GUID& id)
{
    return IdentifiedError(site, ErrorCode::kTaskNotFound, CatalogueText::kTaskNotFound, id);
}

}  // namespace TaskManagement
