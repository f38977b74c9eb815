import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.Material
import Morvell

// A modal bottom sheet with a drag handle. It opens at `startFraction` of the window's height
// (less when its content is shorter) and can be dragged up to `maxFraction`, or down to close.
Popup {
    id: sheet

    property real startFraction: 0.6
    property real maxFraction: 0.92
    property real sheetHeight: 0
    default property alias content: column.data
    readonly property real windowHeight: parent ? parent.height : 0
    readonly property real naturalHeight: handle.height + column.implicitHeight + 32

    parent: Overlay.overlay
    // The overlay is outside the themed root: without these the texts keep the light theme's
    // dark colour on the dark sheet.
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.foreground: Theme.onSurface
    Material.accent: Theme.primary
    font.capitalization: Font.MixedCase
    // A dark scrim in both themes (the dark style's own one lightens the window).
    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.4)
    }
    modal: true
    dim: true
    // Takes the keyboard while open, so Escape closes it.
    focus: true
    padding: 0
    width: parent ? Math.min(parent.width, 720) : 0
    x: parent ? (parent.width - width) / 2 : 0
    height: sheetHeight
    y: windowHeight - height
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    // What had the keyboard before the sheet opened gets it back when it closes.
    property Item focusBefore: null
    onClosed: {
        if (focusBefore && focusBefore.visible)
            focusBefore.forceActiveFocus();
        focusBefore = null;
    }

    // Until the handle is dragged the sheet is as tall as its content, up to the start height.
    onAboutToShow: {
        focusBefore = sheet.parent ? sheet.parent.Window.activeFocusItem : null;
        flick.contentY = 0;
        sheetHeight = Qt.binding(() => Math.min(windowHeight * startFraction, naturalHeight));
    }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150 }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 120 }
    }

    background: Rectangle {
        color: Theme.surfaceContainerLow
        radius: 28
        // Only the top corners are rounded.
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: parent.radius
            color: parent.color
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            id: handle
            Layout.fillWidth: true
            implicitHeight: 28
            Rectangle {
                anchors.centerIn: parent
                width: 32
                height: 4
                radius: 2
                color: Theme.onSurfaceVariant
                opacity: 0.4
            }
            DragHandler {
                id: drag
                target: null
                yAxis.enabled: true
                xAxis.enabled: false
                property real startHeight: 0
                onActiveChanged: {
                    if (active) {
                        startHeight = sheet.sheetHeight;
                    } else if (sheet.sheetHeight < sheet.windowHeight * 0.25) {
                        sheet.close();
                    }
                }
                onTranslationChanged: {
                    if (active)
                        sheet.sheetHeight = Math.max(0, Math.min(sheet.windowHeight * sheet.maxFraction,
                                                                 startHeight - translation.y));
                }
            }
        }

        Flickable {
            id: flick
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: column.implicitHeight + 24
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: column
                x: 24
                width: flick.width - 48
                spacing: 8
            }
        }
    }
}
