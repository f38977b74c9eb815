pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvell

// The sync window, one chip for each the state offers. The chips show the window as it was when the dialog
// opened.
AppDialog {
    id: dialog

    property SyncController sync
    property LiveController live
    property TaskApp taskApp
    property Reminders reminders
    property int openedDays: 0

    function show() {
        openedDays = sync.syncWindowDays;
        open();
    }

    function choose(days: int) {
        close();
        if (days !== sync.syncWindowDays)
            sync.startSetSyncWindow(days);
    }

    width: Math.min(440, (Overlay.overlay ? Overlay.overlay.width : 440) - 32)
    title: "Sync window"

    // The sections together outgrow a small window: the dialog keeps to the window and scrolls.
    height: Overlay.overlay ? Math.min(implicitHeight, Overlay.overlay.height - 32) : implicitHeight

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true
        ColumnLayout {
            width: scroller.availableWidth
            spacing: 16
            Label {
                text: "Only mail newer than this is synced. Every message in the window is extracted on-device, so a longer window means a longer sync."
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Flow {
                spacing: 8
                Layout.fillWidth: true
                Repeater {
                    model: dialog.sync ? dialog.sync.syncWindows : []
                    delegate: WindowChip {
                        id: windowChip
                        required property int modelData
                        days: windowChip.modelData
                        selected: dialog.openedDays === windowChip.modelData
                        onClicked: dialog.choose(windowChip.modelData)
                    }
                }
            }
            Label {
                text: "New mail is looked for while the window is open. Gmail and Outlook are checked every:"
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Flow {
                spacing: 8
                Layout.fillWidth: true
                PollChip { minutes: 0; live: dialog.live }
                PollChip { minutes: 5; live: dialog.live }
                PollChip { minutes: 15; live: dialog.live }
                PollChip { minutes: 60; live: dialog.live }
            }
            Switch {
                objectName: "notifySwitch"
                text: "Notify me of new tasks"
                checked: dialog.live !== null && dialog.live.notifications
                onToggled: dialog.live.startSetNotifications(checked)
            }
            Switch {
                objectName: "notifyTextSwitch"
                text: "Show task text in notifications"
                enabled: dialog.live !== null && dialog.live.notifications
                checked: dialog.live !== null && dialog.live.notificationText
                onToggled: dialog.live.startSetNotificationText(checked)
            }
            ReminderSection { reminders: dialog.reminders; Layout.fillWidth: true }
            TaskAppSection { objectName: "taskAppSection"; taskApp: dialog.taskApp; Layout.fillWidth: true }
            OAuthClientsSection { objectName: "oauthClients"; Layout.fillWidth: true }
            Label {
                objectName: "appVersion"
                visible: Qt.application.version !== ""
                text: "Morvell Tasks " + Qt.application.version
                opacity: 0.7
            }
        }
    }

    // A choice chip for one resync interval (0: off).
    component PollChip: WindowChip {
        property int minutes
        property LiveController live
        objectName: "poll" + minutes
        text: minutes === 0 ? "Off" : minutes + " min"
        selected: live !== null && live.pollMinutes === minutes
        onClicked: live.startSetPollMinutes(minutes)
    }

    // A choice chip for one window.
    component WindowChip: AbstractButton {
        id: chip
        property int days
        property bool selected: false
        objectName: "chip" + days
        text: days + " days"
        checkable: true
        checked: selected
        implicitHeight: 32
        implicitWidth: implicitContentWidth + 24
        Accessible.role: Accessible.RadioButton
        Accessible.name: text
        background: Rectangle {
            radius: 8
            color: chip.selected ? Theme.secondaryContainer : "transparent"
            border.width: chip.selected ? 0 : 1
            border.color: Theme.outline
            FocusRing { shown: chip.visualFocus }
        }
        contentItem: Row {
            spacing: 6
            leftPadding: 12
            Icon {
                visible: chip.selected
                name: "task_alt"
                size: 16
                color: Theme.onSecondaryContainer
                anchors.verticalCenter: parent.verticalCenter
            }
            Label {
                text: chip.text
                color: chip.selected ? Theme.onSecondaryContainer : Theme.onSurface
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    footer: DialogButtonBox {
        background: null
        Button {
            objectName: "closeSettings"
            text: "Close"
            flat: true
            onClicked: dialog.close()
        }
    }
}
