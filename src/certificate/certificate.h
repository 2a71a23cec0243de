#pragma once
// The calibration certificate: every field of a calibration record on A4 pages, in Chinese
// or English, written with Qt's own PDF writer (fonts embedded, CJK included). Needs a
// QGuiApplication (offscreen will do).
#include "calibrationrecord.h"

#include <QString>

enum class CertificateLanguage { Chinese, English };
// "zh" / "en"; nothing for any other word.
std::optional<CertificateLanguage> certificateLanguageFromKey(const QString& key);

// How the certificate names an outcome ("合格", "不合格，已恢复原参数") and a procedure; the
// calibration window shows the same words.
QString outcomeText(CalibrationOutcome outcome, CertificateLanguage language);
QString procedureText(CalibrationProcedureKind kind, CertificateLanguage language);

// The certificate's number, on its first page and at the foot of every page.
QString certificateNumber(const CalibrationRecord& record);

// The certificate as rich text, for the PDF and for a preview.
QString certificateHtml(const CalibrationRecord& record, CertificateLanguage language);
// Writes the PDF; false with the reason in *error when the file cannot be written.
bool writeCertificatePdf(const CalibrationRecord& record, CertificateLanguage language,
                         const QString& pdfPath, QString* error = nullptr);
