#pragma once

#include "concurrency/TaskPriorityQueueThread.h"

namespace velk::model::details::service {

using TaskPriority = concurrency::TaskPriorityQueueThread::Priority;

// The priorities of everything the product service posts to its task thread: a greater value runs
// earlier, equal values in posting order.

/** Sign-in with an authorisation code or a stored refresh token, and sign-out. */
inline constexpr TaskPriority kPrioritySignIn{10};
/** The user record, the partner connect state and the start of a backend-connection batch. */
inline constexpr TaskPriority kPriorityUserRecord{9};
/** Package lists and download addresses that import jobs wait for. */
inline constexpr TaskPriority kPriorityImportRequest{8};
/** Catalogue pages, new searches, operation products and urgent contents. */
inline constexpr TaskPriority kPriorityCatalogue{7};
/** Client details, partners and product versions. */
inline constexpr TaskPriority kPriorityStartup{6};
/** Owned products. */
inline constexpr TaskPriority kPriorityOwnedProducts{5};
/** The first chunk of low-priority product versions. */
inline constexpr TaskPriority kPriorityLowVersionsFirst{4};
/** Product contents (assets and packages). */
inline constexpr TaskPriority kPriorityContents{3};
/** Further chunks of low-priority product versions. */
inline constexpr TaskPriority kPriorityLowVersionsRest{2};
/** The end of a backend-connection batch, behind every request of the batch. */
inline constexpr TaskPriority kPriorityBatchEnd{1};
/** Destroying the products a reset of the catalogue dropped, after everything else. */
inline constexpr TaskPriority kPriorityDisposal{0};

} // namespace velk::model::details::service
