import QtQuick
import QtQuick.Controls
import Morvell

// Shown instead of a sign-in when the provider's OAuth client id was not given to the build.
AppDialog {
    id: dialog

    property string providerName
    property string defineName

    width: Math.min(480, (Overlay.overlay ? Overlay.overlay.width : 480) - 32)
    title: providerName + " needs setup"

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
        background: null
        FilledButton {
            objectName: "gotIt"
            text: "Got it"
            onClicked: dialog.close()
        }
    }
}
