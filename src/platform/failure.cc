#include "platform/failure.h"

#include <utility>

namespace veko {

Failure::Failure(FailureKind failure_kind) : kind(failure_kind) {}
Failure::Failure(FailureKind failure_kind, std::string failure_reason)
    : kind(failure_kind), reason(std::move(failure_reason)) {}
Failure::Failure(const Failure& other) = default;
Failure::Failure(Failure&& other) noexcept = default;
Failure& Failure::operator=(const Failure& other) = default;
Failure& Failure::operator=(Failure&& other) noexcept = default;
Failure::~Failure() = default;

}  // namespace veko
