// The ranks of the agent's locks, as one list: a thread takes locks only in rising rank (the first entry is taken
// first). A recursive lock may be taken again while its holder holds higher ones, and a try-lock never waits, so
// neither is checked against the list. Names are the owner and the lock.
// Serial locks serialise a whole operation and may be held while it blocks (joins a work item, notifies, sends a
// request); Data locks guard members only and are never held at such a point. A Serial lock ranked after
// NotificationTurn is held across requests but never while notifying: what a reply announces under it waits
// until the thread lets go of it (core/AfterLocks.h).
#pragma once

namespace Kestrion {

#define KESTRION_LOCK_RANKS(X)                                                                                         \
    X(BackendShutdown, Serial) /* serialises Shutdown */                                                               \
    X(BackendSignIn, Serial) /* sign-in, sign-out and their workers (recursive, interruptible) */                      \
    X(BackendRefresh, Serial) /* one refresh at a time, by try-lock */                                                 \
    X(UploaderLifecycle, Serial) /* the uploader's start and stop */                                                   \
    X(UploaderTransmit, Serial) /* one record transmitted and removed; held across a refresh */                        \
    X(NotificationTurn, Serial) /* a notification's hand-off, and deliveries run at once (recursive) */                \
    X(UploaderWake, Data) /* the uploader loop's wait */                                                               \
    X(CommandQueueWake, Data) /* the command queue loop's wait */                                                      \
    X(AutoStartStopLifecycle, Data) /* the automatic start/stop worker's start and stop */                             \
    X(TerminologyWriter, Data) /* one writer of the terminology snapshot; it reads the installed source */             \
    X(LocationState, Data) /* every location controller's state (recursive, one per process) */                        \
    X(AutoStartStopState, Data) /* the controller's state; taken by the answer to a start */                           \
    X(BackendState, Data) /* the account data and every lookup (recursive) */                                          \
    X(LimitsUpdate, Data) /* the scheduled refresh of the limits */                                                    \
    X(TrackerIdleSpans, Data) /* one writer of the tracker's saved idle spans; held across the state's save */         \
    X(TrackerState, Data) /* the tracker's state members (spin) */                                                     \
    X(TrackerTime, Data) /* the tracking's start and last activity (spin) */                                           \
    X(ServerCredentialsRefresh, Serial) /* one run of the credentials' refresh hook (recursive) */                    \
    X(ServerRefresh, Serial) /* one refresh of the server client's stored token */                                     \
    X(BackendToken, Data) /* the server client's token and the profile's copy */                                       \
    X(BackendInstance, Data) /* the process-wide backend object */                                                     \
    X(ListWriter, Data) /* one writer of the changed lists */                                                          \
    X(MessagingCreation, Data) /* creation of the messaging service */                                                 \
    X(MessagingPending, Data) /* the pending location answer */                                                        \
    X(Metrics, Data) /* the metrics bus's listeners */                                                                 \
    X(LocationProviderCreation, Data) /* the stub location provider */                                                 \
    X(AnalyticsQueue, Data) /* an analytics client's queue */                                                          \
    X(ServerInstance, Data) /* the registered server client */                                                         \
    X(ServerCredentials, Data) /* the credentials and their refresh */                                                 \
    X(ServerClient, Data) /* the server client's members */                                                            \
    X(OAuth2Session, Data) /* a sign-in session's pending request */                                                   \
    X(OpenIdConfiguration, Serial) /* the discovered configuration and its one download */                             \
    X(HttpServerTeardown, Data) /* loopback servers being torn down */                                                 \
    X(HttpServer, Data) /* a loopback server's state */                                                                \
    X(LoopbackGate, Data) /* a gate's forwardings */                                                                   \
    X(EnterpriseProfile, Data) /* the installed enterprise profile */                                                  \
    X(ProxySettings, Data) /* the proxy settings */                                                                    \
    X(CaBundle, Data) /* the certificate bundle's path */                                                              \
    X(NetworkInit, Data) /* the transport's global initialisation */                                                   \
    X(HttpServerPorts, Data) /* the ports our loopback servers hold */                                                 \
    X(CurlPool, Data) /* the idle transfer handles */                                                                  \
    X(ResponseHeaders, Data) /* response-header subscriptions */                                                    \
    X(PlatformMainThread, Data) /* the installed platform's main thread, as notifiers find it */                  \
    X(SequenceQueue, Data) /* a sequence's queued tasks */                                                         \
    X(SequenceCall, Data) /* the result of a task a caller waits for */                                            \
    X(WorkerState, Data) /* a worker's lifecycle state */                                                            \
    X(LifetimeVisits, Data) /* the callbacks inside a component, by its lifetime token */                          \
    X(NotificationSubscribers, Data) /* a notification's subscribers and remembered call (a leaf) */                \
    X(StorageState, Data) /* the store's queues and state */                                                           \
    X(TrackerLedger, Data) /* the tracker's spans of recorded time, read for their save under the store's lock */      \
    X(StorageFolder, Data) /* the store's server folder */                                                             \
    X(StorageReportMaker, Data) /* the storage error report's maker */                                                 \
    X(StorageWriteFailure, Data) /* the store's last failed write */                                                   \
    X(ApplicationRefresh, Data) /* the foreground grabber's refresh */                                                 \
    X(ApplicationGrabber, Data) /* the application grabber's current application and grabbers */                       \
    X(UrlGrabberSession, Data) /* a browser grabber's session reader, one grab at a time */                            \
    X(MotionRegistration, Data) /* the motion provider's registration (recursive) */                                   \
    X(PlatformActivity, Data) /* the platform's input activity cache */                                                \
    X(InputThread, Data) /* the input hooks' thread */                                                                 \
    X(ConfigStore, Data) /* a configuration store's values */                                                          \
    X(LocaleReport, Data) /* the locale guard's reporter */                                                            \
    X(CrashModule, Data) /* the crash reporter's module value */                                                       \
    X(DatePatterns, Data) /* the date display patterns */                                                              \
    X(TerminologySource, Data) /* the installed terminology source */                                                  \
    X(TerminologySnapshot, Data) /* the published terminology snapshot */                                              \
    X(TerminologyModifiers, Data) /* the terminology's modifier words */                                               \
    X(DynamicString, Data) /* a dynamic string's format */                                                             \
    X(ProcessFileLocks, Data) /* the file locks this process holds */                                                  \
    X(WorkSchedulerItems, Data) /* a scheduler's items (recursive) */                                                  \
    X(WorkPool, Data) /* a work pool's items */                                                                        \
    X(WorkItem, Data) /* one work item's thread and callbacks */                                                       \
    X(WorkSchedulerIdle, Data) /* a scheduler's count of live items */                                                 \
    X(ThreadExit, Data) /* whether a thread has run its exit code (a leaf) */                                          \
    X(InterruptibleMutexState, Data) /* an interruptible lock's owner and depth */                                     \
    X(Log, Data) /* the log's files, held lines and callback */                                                        \
    X(Clock, Data) /* the test clock's time and sleep hook (a leaf) */                                                 \
    X(AccountDatabase, Data) /* the walk of the user database, for the folder checks (a leaf) */                      \
    X(BackendSignInStop, Data) /* the stop of the sign-ins in progress (a leaf) */

enum class LockRank : int {
#define KESTRION_LOCK_RANK_ENUM(name, kind) name,
    KESTRION_LOCK_RANKS(KESTRION_LOCK_RANK_ENUM)
#undef KESTRION_LOCK_RANK_ENUM
};

const char* LockRankName(LockRank rank);
// Whether a lock of this rank may be held where the thread blocks.
bool HeldWhileBlocking(LockRank rank);

} // namespace Kestrion
