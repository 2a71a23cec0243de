/*
 * Stamps each transaction with the next number before emitting it, so listeners and the caller see
 * the same one.
 */
#include "transactionfeed.h"

TransactionFeed::TransactionFeed(QObject* parent) : QObject(parent) {
    qRegisterMetaType<Transaction>();
}

Transaction TransactionFeed::publish(Transaction transaction) {
    transaction.sequence = ++sequence_;
    emit finished(transaction);
    return transaction;
}
