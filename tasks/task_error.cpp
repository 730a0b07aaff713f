#include "tasks/task_error.h"

#include "common/message_catalogue.h"
#include "common/token_replacer.h"

namespace TaskManagement {

namespace {

const char16_t* BuiltInText(uint32_t number)
{
    switch (number) {
    case CatalogueText::kRemoveCancelFailed:
        return u"Не удалось отменить задачу задания.";
    case CatalogueText::kJobCancelFailed:
        return u"Не удалось отменить задание с идентификатором \"{0}\".";
    case CatalogueText::kJobsCancelFailed:
        return u"Не удалось отменить задачи задания с идентификатором \"{0}\".";
    case CatalogueText::kJobsListFailed:
        return u"Не удалось получить задачи задания с идентификатором \"{0}\".";
    case CatalogueText::kNotWaiting:
        return u"Не удалось остановить задание с идентификатором \"{0}\".";
    case CatalogueText::kRestartAfterRun:
        return u"Задание \"{0}\" выполнено. Машина будет перезагружена.";
    case CatalogueText::kShutdownAfterRun:
        return u"Задание \"{0}\" выполнено. Машина будет выключена.";
    case CatalogueText::kRestarting:
        return u"Диспетчер заданий перезагружается.";
    case CatalogueText::kDeployDenied:
        return u"Пользователь не имеет достаточно прав для создания задания.";
    case CatalogueText::kPolicyNotFound:
        return u"Не удается найти политику резервного копирования с идентификатором \"{0}\".";
    case CatalogueText::kFailedAfterRestart:
        return u"Не удалось завершить задание \"{0}\" после перезапуска машины. Ошибка: \"{1}\".";
    case CatalogueText::kRestartReportsMissing:
        return u"Отчеты задания \"{0}\", которое необходимо завершить после перезапуска машины, не получены.";
    case CatalogueText::kSucceededAfterRestart:
        return u"Задание \"{0}\" завершилось успешно после перезапуска машины.";
    case CatalogueText::kTaskExists:
        return u"Задание с идентификатором \"{0}\" уже существует.";
    case CatalogueText::kRunCancelled:
        return u"Задание \"{0}\" отменено.";
    case CatalogueText::kRunSucceededWithWarnings:
        return u"Задание \"{0}\" выполнено с предупреждениями.";
    case CatalogueText::kTaskNotFound:
        return u"Задание с идентификатором \"{0}\" не существует.";
    case CatalogueText::kRunDenied:
        return u"Недостаточно прав для запуска задания.";
    case CatalogueText::kRunFailed:
        return u"Ошибка при выполнении задания \"{0}\": ";
    case CatalogueText::kRunSucceeded:
        return u"Задание \"{0}\" выполнено успешно.";
    case CatalogueText::kActiveAtStop:
        return u"Задание \"{0}\" было активно в тот момент, когда служба была остановлена. Это привело к ошибке "
               u"задания.";
    default:
        return u"{0}";
    }
}

}  // namespace

std::u16string TaskText(uint32_t number)
{
    return Common::MessageCatalogue::StringOr(number, BuiltInText(number));
}

Common::Error NamedError(uint64_t site, uint32_t code, uint32_t number, const std::u16string& value)
{
    return Common::Error(site, code, Core::TokenReplacer::Format(TaskText(number), value));
}

Common::Error IdentifiedError(uint64_t site, uint32_t code, uint32_t number, const Common::GUID& id)
{
    return Common::Error(site, code, Core::TokenReplacer::FormatAlt(TaskText(number), id));
}

Common::Error TaskNotFound(uint64_t site, const Common::GUID& id)
{
    return IdentifiedError(site, ErrorCode::kTaskNotFound, CatalogueText::kTaskNotFound, id);
}

}  // namespace TaskManagement
