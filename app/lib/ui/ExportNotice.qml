import QtQuick
import Morvell

// A short confirmation after an export: how many tasks went into which file, and a way to see
// that file in its folder.
Snackbar {
    id: notice

    property string file
    property int taskCount

    signal openFolder(string file)

    function show(path: string, count: int) {
        file = path;
        taskCount = count;
        showMessage("Exported " + taskCount + (taskCount === 1 ? " task to " : " tasks to ") + fileName);
    }

    readonly property string fileName: file.substring(Math.max(file.lastIndexOf("/"), file.lastIndexOf("\\")) + 1)

    timeout: 8000
    messageName: "exportNoticeText"
    actionName: "openExportFolder"
    actionText: "Open folder"
    actionDescription: "Open the folder of " + notice.fileName
    onActionTriggered: notice.openFolder(notice.file)
}
