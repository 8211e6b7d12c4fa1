#pragma once
// Manages one view, made on first use by `loadView`. Held by std::shared_ptr.
// Main thread.

#include "View.h"

#include <memory>

namespace ui {

class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    ViewController() = default;
    virtual ~ViewController() = default;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // Loads the view on first use, then calls `viewDidLoad`.
    std::shared_ptr<View> view();
    bool isViewLoaded() const { return m_view != nullptr; }

protected:
    // Makes the view: by default a plain, empty view.
    virtual std::shared_ptr<View> loadView();
    virtual void viewDidLoad() { }

private:
    std::shared_ptr<View> m_view;
};

}
