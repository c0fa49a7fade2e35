// The About box: title, version, description and release note, OK, and a button that starts
// the system information tool found through the registry.
#pragma once

#include <QDialog>

#include <memory>

class ErrorSink;
class ProcessStarter;
class QLabel;
class QPushButton;
class Registry;

class frmAbout : public QDialog {
    Q_OBJECT
public:
    // Message boxes go to messages; without one they are shown over the box.
    frmAbout(Registry& registry, ProcessStarter& starter, ErrorSink* messages = nullptr);
    ~frmAbout() override;

    void StartSysInfo();
    // Reads the value SubKeyRef of the key KeyName below KeyRoot into KeyVal; false, with
    // KeyVal empty, when the key or the value cannot be read.
    bool GetKeyValue(
        quint32 KeyRoot, const QString& KeyName, const QString& SubKeyRef, QString& KeyVal);

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Esc acts as a click on OK.
    void reject() override;

private:
    void CreateControls();
    void PlaceControls();
    void Load();
    void Unload();

    Registry& registry;
    ProcessStarter& starter;
    std::unique_ptr<ErrorSink> ownMessages;
    ErrorSink& messages;

    QLabel* picIcon;
    QLabel* lblTitle;
    QLabel* lblVersion;
    QLabel* lblDescription;
    QLabel* lblDisclaimer;
    QPushButton* cmdOK;
    QPushButton* cmdSysInfo;
};
