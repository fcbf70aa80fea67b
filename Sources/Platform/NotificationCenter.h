#pragma once

// Named notifications with an object filter, delivered on the main thread: a post made on
// the main thread reaches the observers before it returns; a post from another thread is
// handed to the main queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct Notification {
    std::string name;
    const void *object = nullptr;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification &)>;

    // Removes its observer when destroyed or when `remove` is called.
    class Observation {
    public:
        Observation() = default;
        Observation(Observation &&other) noexcept;
        Observation &operator=(Observation &&other) noexcept;
        ~Observation() { remove(); }
        void remove();

    private:
        friend class NotificationCenter;
        Observation(NotificationCenter *center, std::uint64_t id) : center_(center), id_(id) {}
        NotificationCenter *center_ = nullptr;
        std::uint64_t id_ = 0;
    };

    static NotificationCenter &defaultCenter();

    // `object` nullptr observes posts of every object; otherwise only posts with that object.
    [[nodiscard]] Observation addObserver(std::string name, const void *object, Handler handler);
    void post(std::string_view name, const void *object);

private:
    struct Observer {
        std::uint64_t id;
        std::string name;
        const void *object;
        std::shared_ptr<Handler> handler;
    };
    void deliver(const Notification &notification);
    void removeObserver(std::uint64_t id);

    std::mutex mutex_;
    std::vector<Observer> observers_;
    std::uint64_t nextID_ = 1;
};

} // namespace vesk
