#pragma once
// Start-up, port choice and save of port and baud rate.
#include "commsetfile.h"

#include <QString>

struct Form;

// The Load event: reads comm.set at commSetPath, configures the serial control and
// opens the saved port through the port choice. When the file gives nothing, start-up
// goes on with `unsaved` (no port, rate 0 unless a caller such as --simulate says otherwise).
void Form_Load(Form& form, const QString& commSetPath, const CommSetting& unsaved = {});
// The same with comm.set already read (no value: missing or unusable).
void Form_Load(Form& form, const std::optional<CommSetting>& saved, const CommSetting& unsaved);
// The port list's Click: closes the port, opens the chosen one at the current rate.
void Combo1_Click(Form& form);
// "保存设置": reopens the chosen port at the chosen rate and writes comm.set.
void cmdCom_Click(Form& form, const QString& commSetPath);
// Arms reception (threshold 1, byte mode) after an open.
void OpenOnComm(Form& form);
