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
    readonly property bool showsBanner: !appState.sync.busy && appState.sync.status.kind === SyncStatus.Error

    function resync() {
        appState.sync.startResync();
    }

    // The pull gesture's resync: its spinner lasts until the call has returned.
    function pullRefresh() {
        refreshCall.start();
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

    function openDetail(card: TaskCard) {
        taskDetail.show(card);
    }

    // "Open" on a new-task notification: the window comes forward with that task's detail.
    Connections {
        target: home.appState.live
        function onTaskOpenRequested(emailId: string) {
            const window = home.Window.window;
            if (window) {
                window.show();
                window.raise();
                window.requestActivate();
            }
            home.tabIndex = 0;
            const row = home.taskModel.rowOfEmail(emailId);
            if (row >= 0)
                tasksTab.openRow(row);
        }
    }

    readonly property LabelListModel labelModel: home.appState.lists.labelModel
    readonly property TaskListModel taskModel: home.appState.lists.taskModel
    readonly property EmailListModel emailModel: home.appState.lists.emailModel
    readonly property RefreshCall refreshCall: RefreshCall { appState: home.appState }

    Shortcut {
        sequence: "Ctrl+R"
        enabled: !home.appState.sync.busy
        onActivated: home.resync()
    }
    Shortcut {
        sequence: "F1"
        onActivated: shortcutsDialog.open()
    }
    Shortcut {
        sequence: "Ctrl+?"
        onActivated: shortcutsDialog.open()
    }
    Shortcut {
        sequence: "Ctrl+1"
        onActivated: home.tabIndex = 0
    }
    Shortcut {
        sequence: "Ctrl+2"
        onActivated: home.tabIndex = 1
    }

    header: HomeAppBar {
        session: home.appState.session
        sync: home.appState.sync
        extraction: home.appState.extraction
        live: home.appState.live
        taskApp: home.appState.taskApp
        search: home.appState.search
        title: home.screenTitle
        showsMenu: home.hasLabels && !home.wide
        onMenuRequested: drawer.open()
        onExportRequested: home.exportToCalendar()
        onSettingsRequested: settingsDialog.show()
        onSyncRequested: home.resync()
        onDisconnectRequested: home.confirmDisconnect()
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        LabelSidebar {
            objectName: "sidebar"
            visible: home.hasLabels && home.wide
            sync: home.appState.sync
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
                text: home.appState.sync.status.shortText
                actionText: home.appState.session.passwordRefused ? "Enter app password" : ""
                Layout.fillWidth: true
                onActionTriggered: passwordDialog.open()
            }

            // Both tabs stay alive, so each keeps its scroll position.
            StackLayout {
                currentIndex: home.tabIndex
                Layout.fillWidth: true
                Layout.fillHeight: true

                TasksTab {
                    id: tasksTab
                    objectName: "tasksTab"
                    lists: home.appState.lists
                    refreshing: home.refreshCall.running
                    tasks: home.taskModel
                    restoring: home.appState.session.restoring
                    // Only once every e-mail has been read for tasks.
                    scannedCount: home.appState.sync.busy || home.appState.extraction.extractRemaining > 0
                                  ? 0 : home.appState.lists.emailCount
                    searching: home.appState.search.filtered
                    onOpenDetail: card => home.openDetail(card)
                    onRefresh: home.pullRefresh()
                }
                InboxTab {
                    objectName: "inboxTab"
                    refreshing: home.refreshCall.running
                    emails: home.emailModel
                    restoring: home.appState.session.restoring
                    lists: home.appState.lists
                    readingPane: home.width >= 1100
                    searching: home.appState.search.filtered
                    onOpenEmail: emailId => home.showEmailSheet(emailId)
                    onRefresh: home.pullRefresh()
                }
            }
        }
    }

    footer: BottomNav {
        lists: home.appState.lists
        tabIndex: home.tabIndex
        onTabChosen: index => home.tabIndex = index
    }

    Drawer {
        id: drawer
        objectName: "labelDrawer"
        edge: Qt.LeftEdge
        interactive: home.hasLabels && !home.wide
        height: home.height
        LabelSidebar {
            anchors.fill: parent
            sync: home.appState.sync
            labels: home.labelModel
            onLabelChosen: drawer.close()
        }
    }

    SettingsDialog {
        id: settingsDialog
        objectName: "settingsDialog"
        sync: home.appState.sync
        live: home.appState.live
        taskApp: home.appState.taskApp
        reminders: home.appState.reminders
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

    ShortcutsDialog {
        id: shortcutsDialog
        objectName: "shortcutsDialog"
    }

    DisconnectDialog {
        id: disconnectDialog
        objectName: "disconnectDialog"
        onConfirmed: home.appState.session.startDisconnect()
    }

    PasswordDialog {
        id: passwordDialog
        objectName: "passwordDialog"
        session: home.appState.session
    }

    TaskDetailSheet {
        id: taskDetail
        objectName: "taskDetail"
        lists: home.appState.lists
        tasks: home.taskModel
        onSourceTapped: emailId => {
            taskDetail.close();
            home.showEmailSheet(emailId);
        }
    }

    // A task just marked done can be taken back for a few seconds.
    Snackbar {
        id: doneNotice
        objectName: "doneNotice"
        property string taskKey
        messageName: "doneNoticeText"
        actionName: "undoDone"
        actionText: "Undo"
        actionDescription: "Undo: mark the task as not done"
        onActionTriggered: home.taskModel.setDone(doneNotice.taskKey, false)
    }
    Connections {
        target: home.appState.lists
        function onTaskMarkedDone(key: string) {
            doneNotice.taskKey = key;
            doneNotice.showMessage("Task done");
        }
    }

    ExportNotice {
        id: exportNotice
        objectName: "exportNotice"
        onOpenFolder: file => home.appState.openFolderOf(file)
    }
    Connections {
        target: home.appState
        function onCalendarExported(file: string, taskCount: int) {
            exportNotice.show(file, taskCount);
        }
    }

    EmailSheet {
        id: emailSheet
        objectName: "emailSheet"
        lists: home.appState.lists
    }
}
