import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.Material
import Morvell

// The home screen's app bar: title, account, actions, and the progress strip while busy.
ToolBar {
    id: bar

    property AccountSession session
    property SyncController sync
    property ExtractionQueue extraction
    property LiveController live
    property TaskApp taskApp
    property MailSearch search
    property string title
    // The folder button, for a narrow window with labels.
    property bool showsMenu: false

    signal menuRequested()
    signal exportRequested()
    signal settingsRequested()
    signal syncRequested()
    signal disconnectRequested()

    // The search field replaces the title while it is open.
    property bool searchOpen: false

    // When a run ends well, the strip stays a moment with what it came to.
    readonly property bool busy: bar.sync.busy
    onBusyChanged: {
        if (!busy && bar.sync.status.kind === SyncStatus.Done)
            summaryTimer.restart();
        else
            summaryTimer.stop();
    }
    Timer {
        id: summaryTimer
        interval: 4000
    }

    function openSearch() {
        searchOpen = true;
        searchField.forceActiveFocus();
        searchField.selectAll();
    }

    function closeSearch() {
        searchField.clear();
        searchOpen = false;
    }

    // A screen made while the lists hold a search shows it.
    Component.onCompleted: {
        if (bar.search.text !== "") {
            searchField.text = bar.search.text;
            searchOpen = true;
        }
    }

    Shortcut {
        // The platform's own Find keys; this qmllint does not know the StandardKey enumeration.
        // qmllint disable unqualified
        sequences: [StandardKey.Find]
        // qmllint enable unqualified
        onActivated: bar.openSearch()
    }

    Material.background: Theme.surface
    Material.foreground: Theme.onSurface
    Material.elevation: 0
    padding: 0

    ColumnLayout {
        width: parent.width
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: bar.showsMenu ? 4 : 16
            Layout.rightMargin: 4
            Layout.topMargin: 6
            Layout.bottomMargin: 6
            spacing: 4

            BarAction {
                objectName: "menuButton"
                // Kept in the row and folded to no width, rather than hidden: the row did not
                // make room for it again when the window narrowed, and the title ran under it.
                opacity: bar.showsMenu ? 1 : 0
                enabled: bar.showsMenu
                Layout.preferredWidth: bar.showsMenu ? implicitWidth : 0
                Layout.maximumWidth: bar.showsMenu ? implicitWidth : 0
                tip: "Folders"
                iconName: "menu"
                onClicked: bar.menuRequested()
            }

            ColumnLayout {
                visible: !bar.searchOpen
                spacing: 0
                Layout.fillWidth: true
                Label {
                    objectName: "homeTitle"
                    text: bar.title
                    // A folder's name from the server: never markup.
                    textFormat: Text.PlainText
                    font.pixelSize: 22
                    font.weight: Font.Black
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "accountLine"
                    // When the list was last brought up to date, or that the server cannot be
                    // reached (never beside an old "updated" time).
                    text: (bar.sync.offline ? bar.session.accountEmail + " \u00b7 offline"
                           : bar.live && bar.live.freshness !== ""
                           ? bar.session.accountEmail + " \u00b7 " + bar.live.freshness
                           : bar.session.accountEmail)
                          + (bar.taskApp && bar.taskApp.statusText !== "" ? " \u00b7 " + bar.taskApp.statusText : "")
                    font.pixelSize: 12
                    color: Theme.onSurfaceVariant
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.fillWidth: true
                }
            }

            TextField {
                id: searchField
                objectName: "searchField"
                visible: bar.searchOpen
                placeholderText: "Search"
                Accessible.name: "Search"
                selectByMouse: true
                Layout.fillWidth: true
                onTextChanged: bar.search.text = text
                Keys.onEscapePressed: bar.closeSearch()
            }
            BarAction {
                objectName: "searchAction"
                tip: bar.searchOpen ? "Close search" : "Search"
                iconName: bar.searchOpen ? "close" : "search"
                onClicked: bar.searchOpen ? bar.closeSearch() : bar.openSearch()
            }
            BarAction {
                objectName: "exportAction"
                tip: "Export to calendar…"
                iconName: "calendar_today"
                onClicked: bar.exportRequested()
            }
            BarAction {
                objectName: "syncWindowAction"
                tip: "Sync window"
                iconName: "tune"
                onClicked: bar.settingsRequested()
            }
            BarAction {
                objectName: "syncAction"
                enabled: !bar.sync.busy
                tip: "Sync"
                iconName: "sync"
                onClicked: bar.syncRequested()
            }
            BarAction {
                objectName: "disconnectAction"
                tip: "Disconnect"
                iconName: "logout"
                onClicked: bar.disconnectRequested()
            }
        }

        ProgressStrip {
            objectName: "progressStrip"
            visible: bar.sync.busy || summaryTimer.running
            sync: bar.sync
            extraction: bar.extraction
            summary: bar.sync.busy ? "" : bar.sync.status.text
            Layout.fillWidth: true
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.outlineVariant
        }
    }
}
