import QtQuick
import QtQuick.Controls

// Shown instead of a sign-in when the provider's OAuth client id was not given to the build.
Dialog {
    id: dialog

    property string providerName
    property string defineName

    modal: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(480, (Overlay.overlay ? Overlay.overlay.width : 480) - 32)
    title: providerName + " needs setup"
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    Label {
        objectName: "configHelpText"
        width: parent.width
        wrapMode: Text.Wrap
        text: "Add your OAuth client id before signing in.\n"
              + "\n"
              + "\u2022 Edit app/lib/oauth/sources.cmake, or\n"
              + "\u2022 run with -D" + dialog.defineName + "=<your-client-id>\n"
              + "\n"
              + "See app/README.md for the 4-step provider setup."
    }

    footer: DialogButtonBox {
        Button {
            objectName: "gotIt"
            text: "Got it"
            highlighted: true
            onClicked: dialog.close()
        }
    }
}
