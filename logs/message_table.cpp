#include "logs/message_table.h"

namespace LogViewManagement {

const std::vector<MessageTableRow>& MessageTable()
{
    static const std::vector<MessageTableRow> rows = {
        // Machines.
        {1, 1, 1327},  // "Машина "{{PackedObject.MachineObject.Info.Name}}" добавлена на сервер управления."
        {1, 3, 1332},  // "Машина удалена с сервера управления."
        {1, 5, 1331},  // "... запущена."
        {1, 6, 1330},  // "... отключена."
        {1, 8, 1329},  // "... является чужой."
        {1, 2, 1333},  // "... изменена."
        // Jobs.
        {4, 1, 1219},  // "Был получен запрос на создание задания."
        {4, 4, 1220},  // "Состояние задания изменено."
        // Tasks.
        {5, 2, 2292},  // "Задание "{{PackedObject.Item.TaskObject.Name}}" создано."
        {5, 1, 2321},  // "... изменено."
        {5, 3, 2322},  // "... удалено."
        {5, 4, 2324},  // "Задание "{0}" изменило свое состояние с "{1}" на "{2}"."
        {5, 6, 2334},  // "Задание "{{PackedObject.TaskName}}" выполнено."
        {5, 7, 2335},  // "... выполнено с предупреждением."
        {5, 8, 2297},  // "Ошибка задания "{{PackedObject.TaskName}}": "{{PackedObject.ErrorMessage}}"."
        {5, 10, 2291},  // "... отменено."
        {5, 11, 2323},  // "... запущено."
        // Backup policies and plans.
        {6, 1, 1854},
        {6, 10, 1860},
        {6, 2, 1855},
        {6, 3, 1853},
        {6, 4, 1858},
        {6, 5, 1852},
        {6, 7, 1857},
        {6, 9, 1861},
        {6, 11, 1859},
        {6, 6, 1851},
        {6, 8, 1856},
        {6, 12, 52},  // "План резервного копирования создан."
        {6, 14, 54},
        {6, 13, 53},
        {6, 15, kNoText},
        // Management objects.
        {3, 1, 1199},  // "Объект управления "{{PackedObject.InstanceObject.FullPath}}" создан."
        {3, 2, kNoText},
        {3, 4, 1203},
        {3, 3, 1202},
        {3, 5, 1200},
        // Groups.
        {2, 1, 1161},  // "Группа "{{PackedObject.GroupObject.Name}}" добавлена."
        {2, 2, 1163},
        {2, 3, 1166},
        {2, 4, kNoText},
        {2, 5, 1201},
        {2, 6, 1162},  // "... "{{PackedObject.ChildGroup.Name}}" ... "{{PackedObject.ParentGroup.Name}}"."
        {2, 7, 1167},
        {2, 8, 1164},
        {2, 9, kNoText},
    };
    return rows;
}

}  // namespace LogViewManagement
