import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvell

// Shown instead of a sign-in when neither the build nor the user has given the provider an OAuth
// client: the settings where the user enters one, with the steps to create it.
AppDialog {
    id: dialog

    property string providerName
    // The account kind the sign-in is for ("gmailApi" or "outlook").
    property string signInProvider
    readonly property bool outlook: signInProvider === "outlook"
    readonly property bool ready: outlook ? ProviderSetup.outlookConfigured : ProviderSetup.gmailConfigured

    // Continue was pressed with an entry not saved yet: the sign-in goes on once it is.
    property bool continuing: false

    // The client is there now: the sign-in goes on.
    signal continueSignIn(string provider)

    function proceed() {
        continuing = false;
        close();
        continueSignIn(signInProvider);
    }

    onOpened: continuing = false

    width: Math.min(520, (Overlay.overlay ? Overlay.overlay.width : 520) - 32)
    title: providerName + " needs setup"

    ScrollView {
        anchors.fill: parent
        implicitHeight: Math.min(content.implicitHeight, (Overlay.overlay ? Overlay.overlay.height : 600) - 220)
        contentWidth: availableWidth
        ColumnLayout {
            id: content
            width: parent.width
            spacing: 12
            Label {
                objectName: "configHelpText"
                text: "To sign in to " + dialog.providerName + ", enter an OAuth client of your own. "
                      + "It is also in Settings."
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            OAuthClientsSection {
                id: clients
                provider: dialog.outlook ? "outlook" : "gmail"
                Layout.fillWidth: true
                onClientSaved: if (dialog.continuing && dialog.ready) dialog.proceed()
            }
        }
    }

    footer: DialogButtonBox {
        background: null
        Button {
            objectName: "gotIt"
            text: "Cancel"
            flat: true
            onClicked: dialog.close()
        }
        FilledButton {
            objectName: "continueSignIn"
            text: "Continue with " + dialog.providerName
            enabled: dialog.ready || clients.hasUnsaved
            onClicked: {
                if (clients.hasUnsaved) {
                    dialog.continuing = true;
                    clients.saveShown();
                } else {
                    dialog.proceed();
                }
            }
        }
    }
}
