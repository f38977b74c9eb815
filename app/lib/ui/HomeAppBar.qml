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

            ToolButton {
                objectName: "menuButton"
                visible: bar.showsMenu
                Accessible.name: "Folders"
                ToolTip.visible: hovered
                ToolTip.text: "Folders"
                contentItem: Icon { name: "menu" }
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
                    // When the list was last brought up to date, or that it waits for the server.
                    text: bar.live && bar.live.freshness !== ""
                          ? bar.session.accountEmail + " \u00b7 " + bar.live.freshness
                          : bar.session.accountEmail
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
            ToolButton {
                objectName: "searchAction"
                Accessible.name: bar.searchOpen ? "Close search" : "Search"
                ToolTip.visible: hovered
                ToolTip.text: bar.searchOpen ? "Close search" : "Search"
                contentItem: Icon { name: bar.searchOpen ? "close" : "search" }
                onClicked: bar.searchOpen ? bar.closeSearch() : bar.openSearch()
            }
            ToolButton {
                objectName: "exportAction"
                Accessible.name: "Export to calendar…"
                ToolTip.visible: hovered
                ToolTip.text: "Export to calendar…"
                contentItem: Icon { name: "calendar_today" }
                onClicked: bar.exportRequested()
            }
            ToolButton {
                objectName: "syncWindowAction"
                Accessible.name: "Sync window"
                ToolTip.visible: hovered
                ToolTip.text: "Sync window"
                contentItem: Icon { name: "tune" }
                onClicked: bar.settingsRequested()
            }
            ToolButton {
                objectName: "syncAction"
                enabled: !bar.sync.busy
                Accessible.name: "Sync"
                ToolTip.visible: hovered
                ToolTip.text: "Sync"
                contentItem: Icon { name: "sync"; opacity: parent.enabled ? 1 : 0.38 }
                onClicked: bar.syncRequested()
            }
            ToolButton {
                objectName: "disconnectAction"
                Accessible.name: "Disconnect"
                ToolTip.visible: hovered
                ToolTip.text: "Disconnect"
                contentItem: Icon { name: "logout" }
                onClicked: bar.disconnectRequested()
            }
        }

        ProgressStrip {
            objectName: "progressStrip"
            visible: bar.sync.busy
            sync: bar.sync
            extraction: bar.extraction
            Layout.fillWidth: true
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.outlineVariant
        }
    }
}
