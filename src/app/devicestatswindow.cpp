/*
 * Puts a table view over the caller's model and wires the clear button straight to it, so the
 * window keeps no figures itself.
 */
#include "devicestatswindow.h"

#include "devicestatsmodel.h"
#include "ui_devicestatswindow.h"

#include <QHeaderView>

DeviceStatsWindow::DeviceStatsWindow(DeviceStatsModel* model, QWidget* parent)
    : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::DeviceStatsWindow>()) {
    ui_->setupUi(this);
    ui_->tblDevices->setModel(model);
    ui_->tblDevices->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    connect(ui_->btnClear, &QPushButton::clicked, model, &DeviceStatsModel::clear);
}

// Defined here because unique_ptr needs the complete Ui type to delete it.
DeviceStatsWindow::~DeviceStatsWindow() = default;
