import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.Material
import Morvell

// A short confirmation at the bottom of the window after an export: how many tasks went into
// which file, and a way to see that file in its folder.
Popup {
    id: notice

    property string file
    property int taskCount

    signal openFolder(string file)

    function show(path: string, count: int) {
        file = path;
        taskCount = count;
        open();
        hideTimer.restart();
    }

    readonly property string fileName: file.substring(Math.max(file.lastIndexOf("/"), file.lastIndexOf("\\")) + 1)

    parent: Overlay.overlay
    // A dark strip in both themes, so its button takes the dark theme's colours.
    Material.theme: Material.Dark
    modal: false
    focus: false
    closePolicy: Popup.CloseOnEscape
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height - 96 : 0
    width: parent ? Math.min(parent.width - 32, 560) : 0
    padding: 4
    leftPadding: 16

    background: Rectangle {
        radius: 8
        color: Theme.dark ? Theme.surfaceContainerHighest : "#313034"
    }

    Timer {
        id: hideTimer
        interval: 8000
        onTriggered: notice.close()
    }

    RowLayout {
        anchors.fill: parent
        spacing: 8
        Label {
            objectName: "exportNoticeText"
            text: "Exported " + notice.taskCount + (notice.taskCount === 1 ? " task to " : " tasks to ") + notice.fileName
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            color: Theme.dark ? Theme.onSurface : "#f4eff4"
            Layout.fillWidth: true
        }
        Button {
            objectName: "openExportFolder"
            text: "Open folder"
            flat: true
            Accessible.name: "Open the folder of " + notice.fileName
            onClicked: {
                notice.close();
                notice.openFolder(notice.file);
            }
        }
    }
}
