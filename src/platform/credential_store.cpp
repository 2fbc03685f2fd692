/*
 * Keeps secrets in the desktop keyring through QtKeychain jobs, presented as coroutines. Callers
 * go through the read, write and remove functions, which copy the installed store from the seam
 * and await its matching function. The keychain store's functions each build a job, run it to its
 * finished signal and then turn its error code into a value or a CredentialStoreError. A missing
 * entry is no error for reading or removing.
 */
#include "platform/credential_store.h"

#include <qt6keychain/keychain.h>

#include <QObject>
#include <memory>
#include <utility>

#include "lib/async.h"

namespace reelmint {
namespace {

// Deletion is left to the event loop, so a job is not destroyed while it may still be emitting
// finished.
struct JobDeleter {
    void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};
template <class J>
using JobPtr = std::unique_ptr<J, JobDeleter>;

template <class J>
JobPtr<J> makeJob(const std::string& service, const std::string& account) {
    JobPtr<J> job(new J(QString::fromStdString(service)));
    // The returned pointer owns the job. With auto-delete on, the job would also delete itself
    // after finishing, while its error and text are still to be read.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(QString::fromStdString(account));
    return job;
}

// Runs the job to its end. A job may finish inside start() (no backend at all), so the
// connection is made first.
QCoro::Task<void> runJob(QKeychain::Job* job) {
    Deferred<void> done;
    // The lambda resolves its own copy of the Deferred, so copies must share one state for the
    // await below to wake.
    QObject::connect(job, &QKeychain::Job::finished, job, [done]() mutable { done.resolve(); });
    job->start();
    co_await done;
}

[[noreturn]] void fail(const char* what, const QKeychain::Job& job) {
    throw CredentialStoreError(std::string(what) + ": " + job.errorString().toStdString());
}

QCoro::Task<std::optional<std::string>> keychainRead(std::string service, std::string account) {
    auto job = makeJob<QKeychain::ReadPasswordJob>(service, account);
    // The raw pointer stays valid across the await because the owning pointer lives in this
    // coroutine's frame.
    QCoro::Task<void> running = runJob(job.get());
    co_await std::move(running);
    // Tested before the general error check, which would otherwise turn an absent secret into an
    // exception.
    if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
    if (job->error() != QKeychain::NoError) fail("credential store read failed", *job);
    co_return job->textData().toStdString();
}

QCoro::Task<void> keychainWrite(std::string service, std::string account, std::string secret) {
    auto job = makeJob<QKeychain::WritePasswordJob>(service, account);
    job->setTextData(QString::fromStdString(secret));
    QCoro::Task<void> running = runJob(job.get());
    co_await std::move(running);
    if (job->error() != QKeychain::NoError) fail("credential store write failed", *job);
}

QCoro::Task<void> keychainRemove(std::string service, std::string account) {
    auto job = makeJob<QKeychain::DeletePasswordJob>(service, account);
    QCoro::Task<void> running = runJob(job.get());
    co_await std::move(running);
    // An entry that is already gone counts as removed, so deleting twice succeeds.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail("credential store delete failed", *job);
}

}  // namespace

Seam<CredentialStore>& credentialStoreSeam() {
    static Seam<CredentialStore> seam;
    return seam;
}

QCoro::Task<std::optional<std::string>> readCredential(std::string account) {
    // A copy: the store may be replaced while an operation runs.
    const CredentialStore store = credentialStoreSeam().get();
    if (!store.read) co_return std::nullopt;
    QCoro::Task<std::optional<std::string>> reading = store.read(std::move(account));
    std::optional<std::string> secret = co_await std::move(reading);
    co_return secret;
}

QCoro::Task<void> writeCredential(std::string account, std::string secret) {
    // Copied for the same reason as in readCredential: the function being awaited must survive a
    // replacement of the store.
    const CredentialStore store = credentialStoreSeam().get();
    if (!store.write) throw CredentialStoreError("no credential store");
    QCoro::Task<void> writing = store.write(std::move(account), std::move(secret));
    co_await std::move(writing);
}

QCoro::Task<void> removeCredential(std::string account) {
    const CredentialStore store = credentialStoreSeam().get();
    if (!store.remove) throw CredentialStoreError("no credential store");
    QCoro::Task<void> removing = store.remove(std::move(account));
    co_await std::move(removing);
}

CredentialStore secretServiceCredentialStore(std::string service) {
    CredentialStore store;
    // Each function captures its own copy of the service name, since the store outlives this
    // call's parameter.
    store.read = [service](std::string account) {
        return keychainRead(service, std::move(account));
    };
    store.write = [service](std::string account, std::string secret) {
        return keychainWrite(service, std::move(account), std::move(secret));
    };
    store.remove = [service](std::string account) {
        return keychainRemove(service, std::move(account));
    };
    return store;
}

}  // namespace reelmint
