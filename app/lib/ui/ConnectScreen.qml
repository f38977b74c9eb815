import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvell

// The screen while no account is set: Gmail or Outlook in the browser, IMAP with an app
// password, or the sample inbox.
Item {
    id: screen

    required property AppState appState

    // The state of the screen; each new appearance starts from these values.
    property bool imapOpen: false
    property string imapProvider: "gmail"
    property alias emailField: imapForm.email
    property alias passwordField: imapForm.password

    function oauth(provider: string, configured: bool, providerName: string) {
        if (!configured) {
            showConfigHelp(provider, providerName);
            return;
        }
        appState.session.connectOAuth(provider);
    }

    // Says what is missing or malformed instead of connecting; connects when nothing is.
    function connectImap() {
        const email = emailField.trim();
        const password = passwordField.trim();
        let problem = "";
        let field = "";
        if (email === "" && password === "") {
            problem = "Enter your email address and app password.";
            field = "email";
        } else if (email === "") {
            problem = "Enter your email address.";
            field = "email";
        } else if (!/^[^\s@]+@[^\s@]+\.[^\s@.]+$/.test(email)) {
            problem = "Enter the whole email address, like name@example.com.";
            field = "email";
        } else if (password === "") {
            problem = "Enter the app password.";
            field = "password";
        }
        imapForm.problem = problem;
        imapForm.problemField = field;
        if (problem === "")
            appState.session.connectImap(imapProvider, email, password);
    }

    // The settings for the provider's OAuth client, with the steps to create one.
    function showConfigHelp(provider: string, providerName: string) {
        configHelp.signInProvider = provider;
        configHelp.providerName = providerName;
        configHelp.open();
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            id: column
            width: Math.min(scroll.availableWidth - 48, 400)
            x: (scroll.availableWidth - width) / 2
            spacing: 12

            Item { Layout.preferredHeight: 32 }

            Hero { Layout.alignment: Qt.AlignHCenter }

            Item { Layout.preferredHeight: 16 }

            ProviderButton {
                objectName: "gmailButton"
                label: "Continue with Gmail"
                busy: screen.appState.sync.busy
                enabled: !screen.appState.sync.busy
                mark: Component { GoogleG { size: 20 } }
                Layout.fillWidth: true
                onClicked: screen.oauth("gmailApi", ProviderSetup.gmailConfigured, "Gmail")
            }
            ProviderButton {
                objectName: "outlookButton"
                label: "Continue with Outlook"
                busy: screen.appState.sync.busy
                enabled: !screen.appState.sync.busy
                mark: Component { OutlookMark { size: 20 } }
                Layout.fillWidth: true
                onClicked: screen.oauth("outlook", ProviderSetup.outlookConfigured, "Outlook")
            }

            OrDivider { Layout.fillWidth: true }

            AdvancedTile {
                objectName: "imapToggle"
                open: screen.imapOpen
                Layout.fillWidth: true
                onClicked: screen.imapOpen = !screen.imapOpen
            }

            ImapForm {
                id: imapForm
                objectName: "imapForm"
                Layout.fillWidth: true
                provider: screen.imapProvider
                busy: screen.appState.sync.busy
                opacity: screen.imapOpen ? 1 : 0
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 180 } }
                onProviderChosen: provider => screen.imapProvider = provider
                onConnectRequested: screen.connectImap()
            }

            Button {
                id: sampleButton
                objectName: "sampleButton"
                flat: true
                enabled: !screen.appState.sync.busy
                Layout.alignment: Qt.AlignHCenter
                Accessible.name: "Try a sample inbox (on-device)"
                // Only the keyboard focuses it, so Space never starts the sample unseen.
                focusPolicy: Qt.TabFocus
                contentItem: Row {
                    spacing: 8
                    Icon {
                        name: "play_circle_outline"
                        size: 20
                        color: Theme.primary
                        opacity: parent.parent.enabled ? 1 : 0.5
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Label {
                        text: "Try a sample inbox (on-device)"
                        color: Theme.primary
                        opacity: parent.parent.enabled ? 1 : 0.5
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                onClicked: screen.appState.startSampleInbox()
                FocusRing {
                    shown: sampleButton.visualFocus
                    radius: height / 2
                }
            }

            ModelBadge {
                objectName: "modelBadge"
                ready: screen.appState.extraction.modelReady
                label: "On-device model"
                Layout.alignment: Qt.AlignHCenter
            }

            // An error line looks like one (icon and error colour); a summary or a step under
            // way is plain muted text.
            RowLayout {
                readonly property bool failed: screen.appState.sync.status.kind === SyncStatus.Error
                visible: screen.appState.sync.hasStatus
                spacing: 6
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                Icon {
                    objectName: "connectStatusIcon"
                    visible: parent.failed
                    name: "error_outline"
                    size: 18
                    color: Theme.error
                    Layout.alignment: Qt.AlignTop
                }
                Label {
                    objectName: "connectStatus"
                    text: screen.appState.sync.status.text
                    // The line can quote a server's words: never markup.
                    textFormat: Text.PlainText
                    color: parent.failed ? Theme.error : Theme.onSurfaceVariant
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    Layout.maximumWidth: column.width - 24
                }
                Item { Layout.fillWidth: true }
            }

            Item { Layout.preferredHeight: 32 }
        }
    }

    ConfigHelpDialog {
        id: configHelp
        objectName: "configHelp"
        onContinueSignIn: provider => screen.appState.session.connectOAuth(provider)
    }
}
