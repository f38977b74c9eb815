import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.Material
import QtQuick.Dialogs
import Morvell

// The main screen: title and actions, progress while busy, the optional label sidebar, the
// error banner, the two tabs and the bottom navigation.
Page {
    id: home

    required property AppState appState

    // 0: Tasks, 1: Inbox; starts at Tasks each time the screen is made.
    property int tabIndex: 0
    readonly property bool wide: width >= 720
    readonly property bool hasLabels: home.labelModel.count > 0
    readonly property string screenTitle: home.labelModel.homeTitle(tabIndex, home.labelModel.selectedName)
    readonly property bool showsBanner: !appState.busy && appState.status.startsWith("Error")

    function resync() {
        appState.startResync();
    }

    function confirmDisconnect() {
        disconnectDialog.open();
    }

    function showEmailSheet(emailId: string) {
        emailSheet.show(emailId);
    }

    function exportToCalendar() {
        exportDialog.selectedFile = appState.defaultExportFile();
        exportDialog.open();
    }

    function openDetail(row: int) {
        taskDetail.show(row);
    }

    readonly property LabelListModel labelModel: LabelListModel { appState: home.appState }
    readonly property TaskListModel taskModel: TaskListModel { appState: home.appState }
    readonly property EmailListModel emailModel: EmailListModel { appState: home.appState }

    Shortcut {
        sequence: "Ctrl+R"
        enabled: !home.appState.busy
        onActivated: home.resync()
    }
    Shortcut {
        sequence: "Ctrl+1"
        onActivated: home.tabIndex = 0
    }
    Shortcut {
        sequence: "Ctrl+2"
        onActivated: home.tabIndex = 1
    }

    header: ToolBar {
        Material.background: Theme.surface
        Material.foreground: Theme.onSurface
        Material.elevation: 0
        padding: 0

        ColumnLayout {
            width: parent.width
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: home.hasLabels && !home.wide ? 4 : 16
                Layout.rightMargin: 4
                Layout.topMargin: 6
                Layout.bottomMargin: 6
                spacing: 4

                ToolButton {
                    objectName: "menuButton"
                    visible: home.hasLabels && !home.wide
                    Accessible.name: "Folders"
                    ToolTip.visible: hovered
                    ToolTip.text: "Folders"
                    contentItem: Icon { name: "menu" }
                    onClicked: drawer.open()
                }

                ColumnLayout {
                    spacing: 0
                    Layout.fillWidth: true
                    Label {
                        objectName: "homeTitle"
                        text: home.screenTitle
                        font.pixelSize: 22
                        font.weight: Font.Black
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "accountLine"
                        text: home.appState.accountEmail
                        font.pixelSize: 12
                        color: Theme.onSurfaceVariant
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        Layout.fillWidth: true
                    }
                }

                ToolButton {
                    objectName: "exportAction"
                    Accessible.name: "Export to calendar…"
                    ToolTip.visible: hovered
                    ToolTip.text: "Export to calendar…"
                    contentItem: Icon { name: "calendar_today" }
                    onClicked: home.exportToCalendar()
                }
                ToolButton {
                    objectName: "syncWindowAction"
                    Accessible.name: "Sync window"
                    ToolTip.visible: hovered
                    ToolTip.text: "Sync window"
                    contentItem: Icon { name: "tune" }
                    onClicked: settingsDialog.show()
                }
                ToolButton {
                    objectName: "syncAction"
                    enabled: !home.appState.busy
                    Accessible.name: "Sync"
                    ToolTip.visible: hovered
                    ToolTip.text: "Sync"
                    contentItem: Icon { name: "sync"; opacity: parent.enabled ? 1 : 0.38 }
                    onClicked: home.resync()
                }
                ToolButton {
                    objectName: "disconnectAction"
                    Accessible.name: "Disconnect"
                    ToolTip.visible: hovered
                    ToolTip.text: "Disconnect"
                    contentItem: Icon { name: "logout" }
                    onClicked: home.confirmDisconnect()
                }
            }

            ProgressStrip {
                objectName: "progressStrip"
                visible: home.appState.busy
                appState: home.appState
                Layout.fillWidth: true
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.outlineVariant
            }
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        LabelSidebar {
            objectName: "sidebar"
            visible: home.hasLabels && home.wide
            appState: home.appState
            labels: home.labelModel
            Layout.fillHeight: true
        }
        Rectangle {
            visible: home.hasLabels && home.wide
            implicitWidth: 1
            Layout.fillHeight: true
            color: Theme.outlineVariant
        }

        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            Layout.fillHeight: true

            ErrorBanner {
                objectName: "errorBanner"
                visible: home.showsBanner
                text: home.appState.status
                Layout.fillWidth: true
            }

            // Both tabs stay alive, so each keeps its scroll position.
            StackLayout {
                currentIndex: home.tabIndex
                Layout.fillWidth: true
                Layout.fillHeight: true

                TasksTab {
                    objectName: "tasksTab"
                    appState: home.appState
                    tasks: home.taskModel
                    onOpenDetail: row => home.openDetail(row)
                    onRefresh: home.resync()
                }
                InboxTab {
                    objectName: "inboxTab"
                    appState: home.appState
                    emails: home.emailModel
                    onOpenEmail: emailId => home.showEmailSheet(emailId)
                    onRefresh: home.resync()
                }
            }
        }
    }

    footer: Rectangle {
        implicitHeight: 72
        color: Theme.surfaceContainer

        RowLayout {
            anchors.fill: parent
            spacing: 0

            Destination {
                objectName: "tasksDestination"
                text: "Tasks"
                selected: home.tabIndex === 0
                count: home.appState.openTaskCount
                glyph: selected ? "check_circle" : "check_circle_outline"
                badgeName: "tasksBadge"
                onClicked: home.tabIndex = 0
            }
            Destination {
                objectName: "inboxDestination"
                text: "Inbox"
                selected: home.tabIndex === 1
                count: home.appState.emailCount
                glyph: selected ? "mail" : "mail_outline"
                badgeName: "inboxBadge"
                onClicked: home.tabIndex = 1
            }
        }
    }

    // One destination of the bottom navigation: icon with badge, and label.
    component Destination: AbstractButton {
        id: destination
        property bool selected: false
        property int count: 0
        property string glyph
        property string badgeName
        Layout.fillWidth: true
        Layout.fillHeight: true
        focusPolicy: Qt.TabFocus
        Accessible.role: Accessible.PageTab
        Accessible.name: text
        Accessible.selected: selected
        contentItem: Column {
            spacing: 4
            topPadding: 10
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 64
                height: 32
                radius: 16
                color: destination.selected ? Theme.secondaryContainer : "transparent"
                Badged {
                    anchors.centerIn: parent
                    objectName: destination.badgeName
                    count: destination.count
                    icon: destination.glyph
                    iconColor: destination.selected ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
                }
            }
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: destination.text
                font.pixelSize: 12
                font.weight: destination.selected ? Font.Bold : Font.Medium
                color: destination.selected ? Theme.onSurface : Theme.onSurfaceVariant
            }
        }
    }

    Drawer {
        id: drawer
        objectName: "labelDrawer"
        edge: Qt.LeftEdge
        interactive: home.hasLabels && !home.wide
        height: home.height
        LabelSidebar {
            anchors.fill: parent
            appState: home.appState
            labels: home.labelModel
            onLabelChosen: drawer.close()
        }
    }

    SettingsDialog {
        id: settingsDialog
        objectName: "settingsDialog"
        appState: home.appState
    }

    FileDialog {
        id: exportDialog
        objectName: "exportDialog"
        title: "Export to calendar"
        fileMode: FileDialog.SaveFile
        defaultSuffix: "ics"
        nameFilters: ["iCalendar files (*.ics)"]
        onAccepted: home.appState.startExportCalendar(selectedFile)
    }

    DisconnectDialog {
        id: disconnectDialog
        objectName: "disconnectDialog"
        onConfirmed: home.appState.startDisconnect()
    }

    TaskDetailSheet {
        id: taskDetail
        objectName: "taskDetail"
        appState: home.appState
        tasks: home.taskModel
        onSourceTapped: emailId => {
            taskDetail.close();
            home.showEmailSheet(emailId);
        }
    }

    EmailSheet {
        id: emailSheet
        objectName: "emailSheet"
        appState: home.appState
    }
}
