#include "Admission.h"

#include "Descriptors.h"

namespace ostrel {

Admission::Admission(QString name, AdmissionLimits limits, int reserve)
    : name_(std::move(name)), limits_(limits),
      reserve_(reserve < 0 ? Descriptors::ListenerReserve : reserve) {}

Admission::Verdict Admission::admit(const QHostAddress& peer, bool perAddress) {
    std::lock_guard lock(mutex_);
    if (total_ >= limits_.total) return Verdict::Total;
    auto it = perAddress_.find(peer);
    if (perAddress && it != perAddress_.end() && *it >= limits_.perAddress)
        return Verdict::PerAddress;
    // Asked last: it reads the process's descriptor table.
    if (!Descriptors::Spare(reserve_)) {
        Descriptors::NoteExhausted(qPrintable(name_));
        return Verdict::Descriptors;
    }
    if (it == perAddress_.end()) it = perAddress_.insert(peer, 0);
    ++*it;
    ++total_;
    return Verdict::Admitted;
}

void Admission::release(const QHostAddress& peer) {
    std::lock_guard lock(mutex_);
    const auto it = perAddress_.find(peer);
    if (it == perAddress_.end()) return;
    --total_;
    if (--*it <= 0) perAddress_.erase(it);
}

int Admission::held(const QHostAddress& peer) const {
    std::lock_guard lock(mutex_);
    return perAddress_.value(peer, 0);
}

int Admission::held() const {
    std::lock_guard lock(mutex_);
    return total_;
}

const char* Admission::Why(Verdict verdict) {
    switch (verdict) {
    case Verdict::Admitted:
        return "admitted";
    case Verdict::PerAddress:
        return "too many connections from this address";
    case Verdict::Total:
        return "too many connections";
    case Verdict::Descriptors:
        return "out of file descriptors";
    }
    return "";
}

} // namespace ostrel
