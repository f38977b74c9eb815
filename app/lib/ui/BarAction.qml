import QtQuick
import QtQuick.Controls
import Morvell

// An icon button of the app bar, named by its tooltip, with the keyboard's focus ring.
ToolButton {
    id: action

    property string iconName
    property string tip

    Accessible.name: tip
    ToolTip.visible: hovered || visualFocus
    ToolTip.text: tip
    contentItem: Icon {
        name: action.iconName
        opacity: action.enabled ? 1 : 0.38
    }

    FocusRing {
        shown: action.visualFocus
        radius: height / 2
        anchors.margins: 2
    }
}
