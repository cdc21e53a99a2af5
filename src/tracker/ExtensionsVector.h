// The owner of one session's ordered extension set: the set itself (one instance of each listed type, by value)
// and the pointers to its members in call order. Copying clones the set, so a copied session goes on with
// extensions in exactly the copied state and never points into the set it was copied from.
#pragma once
#include "tracker/SessionExtension.h"

#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace core::tracker::impl {

class ExtensionsVector {
public:
    class ImplBase {
    public:
        virtual ~ImplBase() = default;
        virtual std::vector<SessionExtension*> collect() = 0;
        virtual std::unique_ptr<ImplBase> clone() const = 0;
    };

    // The set of the listed extension types; the order of the arguments is the call order.
    template <class... Extensions>
    class Impl : public ImplBase {
    public:
        std::vector<SessionExtension*> collect() override
        {
            std::vector<SessionExtension*> list;
            list.reserve(sizeof...(Extensions));
            std::apply([&list](Extensions&... member) { (list.push_back(&member), ...); }, members_);
            return list;
        }
        std::unique_ptr<ImplBase> clone() const override { return std::make_unique<Impl>(*this); }

        template <class Extension>
        Extension& get()
        {
            return std::get<Extension>(members_);
        }

    private:
        std::tuple<Extensions...> members_;
    };

    ExtensionsVector() = default;
    explicit ExtensionsVector(std::unique_ptr<ImplBase> set) : set_(std::move(set))
    {
        if (set_) list_ = set_->collect();
    }
    ExtensionsVector(const ExtensionsVector& other) : ExtensionsVector(other.set_ ? other.set_->clone() : nullptr) {}
    ExtensionsVector(ExtensionsVector&&) noexcept = default; // the members stay where they are
    ExtensionsVector& operator=(const ExtensionsVector& other)
    {
        if (this != &other) *this = ExtensionsVector(other);
        return *this;
    }
    ExtensionsVector& operator=(ExtensionsVector&&) noexcept = default;

    auto begin() const { return list_.begin(); }
    auto end() const { return list_.end(); }
    std::size_t size() const { return list_.size(); }
    ImplBase* set() const { return set_.get(); }

private:
    std::unique_ptr<ImplBase> set_;
    std::vector<SessionExtension*> list_;
};

} // namespace core::tracker::impl
