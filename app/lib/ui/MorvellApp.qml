import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Morvell

// The normal root: the themed application, showing the connect screen while there is no
// account and the home screen once there is one. While a saved account is being restored, the
// window shows its background until the account is back (or not).
Page {
    id: root

    required property AppState appState
    readonly property bool hasAccount: appState.session.hasAccount
    readonly property bool restoring: appState.session.restoring

    // A new screen each time the account comes or goes, so each starts from its initial state.
    function showScreen() {
        if (hasAccount)
            screen.setSource("HomeScreen.qml", { "appState": appState });
        else if (restoring)
            screen.setSource("");
        else
            screen.setSource("ConnectScreen.qml", { "appState": appState });
    }

    onHasAccountChanged: showScreen()
    onRestoringChanged: {
        if (!hasAccount)
            showScreen();
    }
    Component.onCompleted: {
        showScreen();
        // Popups and dialogs open in the window's overlay, outside this page: the window
        // carries the theme for them.
        Theme.styleWindowOf(root.Material);
    }

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.onSurface
    // Material upper-cases button labels by default; the texts are shown as written.
    font.capitalization: Font.MixedCase

    background: Rectangle {
        color: Theme.surface
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    Binding {
        target: root.Window.window
        property: "title"
        value: "morvell"
        when: root.Window.window !== null
    }

    Loader {
        id: screen
        objectName: "screen"
        anchors.fill: parent
    }
}
