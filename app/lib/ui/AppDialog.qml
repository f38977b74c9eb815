import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Morvell

// A modal dialog in the app's look: a raised panel of the theme's colours over a dark scrim,
// texts as written. Dialogs open in the window's overlay, outside the themed page, so they set
// what they would otherwise not inherit.
Dialog {
    id: dialog

    Material.background: Theme.surfaceContainerHigh
    Material.foreground: Theme.onSurface
    font.capitalization: Font.MixedCase
    modal: true
    anchors.centerIn: Overlay.overlay
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    // The dark style's own scrim lightens the window; a dark one in both themes.
    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.4)
    }

    background: Rectangle {
        radius: 16
        color: Theme.surfaceContainerHigh
    }

    header: Label {
        text: dialog.title
        visible: dialog.title !== ""
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pixelSize: 20
        font.weight: Font.DemiBold
        color: Theme.onSurface
        topPadding: 24
        leftPadding: 24
        rightPadding: 24
    }
}
