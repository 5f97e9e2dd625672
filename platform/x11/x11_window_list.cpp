#include "platform/x11/x11_window_list.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <xcb/xcb.h>

// Xlib's macros collide with other headers: it comes last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zorva::x11 {

namespace {

// The lengths, in 32-bit units, that the capturer's Xlib calls ask for: the whole property for
// WM_STATE and _NET_WM_WINDOW_TYPE (a length of ~0), XGetClassHint's BUFSIZ and
// XGetTextProperty's 1000000.
constexpr uint32_t kWholeProperty = UINT32_MAX;
constexpr uint32_t kClassHintLength = BUFSIZ;
constexpr uint32_t kTextPropertyLength = 1000000;

constexpr uint32_t kIconicState = 3;

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> own(T* reply)
{
    return Reply<T>(reply, &std::free);
}

// A reply, or null for an error (a window that vanished): the error is freed here.
Reply<xcb_get_property_reply_t> propertyReply(xcb_connection_t* connection, xcb_get_property_cookie_t cookie)
{
    xcb_generic_error_t* error = nullptr;
    auto reply = own(xcb_get_property_reply(connection, cookie, &error));
    std::free(error);
    return reply;
}

Reply<xcb_query_tree_reply_t> treeReply(xcb_connection_t* connection, xcb_query_tree_cookie_t cookie)
{
    xcb_generic_error_t* error = nullptr;
    auto reply = own(xcb_query_tree_reply(connection, cookie, &error));
    std::free(error);
    return reply;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    auto reply = own(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

struct Atoms {
    xcb_atom_t wmState;
    xcb_atom_t windowType;
    xcb_atom_t windowTypeNormal;
};

// What WebRTC reads from WM_STATE: the first value of a 32-bit property, or WithdrawnState when
// there is none.
enum class WindowState { Normal,
                         Iconic,
                         Withdrawn };

WindowState stateOf(const xcb_get_property_reply_t* reply)
{
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply) < 4)
        return WindowState::Withdrawn;
    const uint32_t state = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
    if (state == NormalState)
        return WindowState::Normal;
    return state == kIconicState ? WindowState::Iconic : WindowState::Withdrawn;
}

// One window of the walked tree; `children` index the walk's nodes, in the server's order.
struct Node {
    xcb_window_t window = 0;
    WindowState state = WindowState::Withdrawn;
    std::vector<size_t> children;
    xcb_window_t application = 0;
};

// The application window of each top-level window (0 for none), found breadth first: each level's
// WM_STATE and child list requests go out together, and the children of withdrawn windows make
// the next level. Then, from the deepest nodes up, a window's application window is itself when it
// is normal, none when it is iconic, and otherwise the first child's that has one.
std::vector<xcb_window_t> applicationWindows(xcb_connection_t* connection, const Atoms& atoms,
                                             const std::vector<xcb_window_t>& topLevels)
{
    std::vector<Node> nodes(topLevels.size());
    std::vector<size_t> level;
    for (size_t i = 0; i < topLevels.size(); ++i) {
        nodes[i].window = topLevels[i];
        level.push_back(i);
    }
    while (!level.empty()) {
        std::vector<xcb_get_property_cookie_t> states;
        std::vector<xcb_query_tree_cookie_t> trees;
        for (size_t index : level) {
            states.push_back(xcb_get_property(connection, 0, nodes[index].window, atoms.wmState, XCB_ATOM_ANY, 0,
                                              kWholeProperty));
            trees.push_back(xcb_query_tree(connection, nodes[index].window));
        }
        std::vector<size_t> next;
        for (size_t k = 0; k < level.size(); ++k) {
            const size_t index = level[k];
            nodes[index].state = stateOf(propertyReply(connection, states[k]).get());
            auto tree = treeReply(connection, trees[k]);
            if (nodes[index].state != WindowState::Withdrawn || !tree)
                continue;
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            for (int c = 0; c < xcb_query_tree_children_length(tree.get()); ++c) {
                nodes[index].children.push_back(nodes.size());
                next.push_back(nodes.size());
                nodes.push_back(Node{children[c], WindowState::Withdrawn, {}, 0});
            }
        }
        level = std::move(next);
    }
    for (size_t index = nodes.size(); index-- > 0;) {
        Node& node = nodes[index];
        if (node.state == WindowState::Normal)
            node.application = node.window;
        if (node.state == WindowState::Withdrawn)
            for (size_t child : node.children)
                if ((node.application = nodes[child].application) != 0)
                    break;
    }
    std::vector<xcb_window_t> applications;
    for (size_t i = 0; i < topLevels.size(); ++i)
        applications.push_back(nodes[i].application);
    return applications;
}

// A desktop element is not listed: a window type list without the normal type, or, without a type,
// the instance name of a panel or a desktop.
bool isDesktopElement(const Atoms& atoms, const xcb_get_property_reply_t* type, const xcb_get_property_reply_t* cls)
{
    if (type && type->format == 32 && xcb_get_property_value_length(type) >= 4) {
        const auto* types = static_cast<const uint32_t*>(xcb_get_property_value(type));
        for (int i = 0; i < xcb_get_property_value_length(type) / 4; ++i)
            if (types[i] == atoms.windowTypeNormal)
                return false;
        return true;
    }
    if (!cls || cls->type != XCB_ATOM_STRING || cls->format != 8)
        return false;
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(cls));
    const std::string instance(bytes, strnlen(bytes, static_cast<size_t>(xcb_get_property_value_length(cls))));
    return instance == "gnome-panel" || instance == "desktop_window";
}

// The title as the capturer makes it: WM_NAME in Xlib's layout (items of 8 bits as bytes, of 16
// as shorts, of 32 as longs, NUL-terminated) converted to UTF-8 by Xlib; nothing when the window
// has no name or the name does not convert.
std::optional<std::string> titleOf(Display* display, const xcb_get_property_reply_t* name)
{
    if (!name || name->type == XCB_ATOM_NONE || name->value_len == 0)
        return std::nullopt;
    const size_t items = name->value_len;
    const size_t itemSize = name->format == 8 ? 1 : name->format == 16 ? sizeof(short)
                                                                       : sizeof(long);
    std::vector<unsigned char> value((items + 1) * itemSize, 0);
    const auto* raw = static_cast<const unsigned char*>(xcb_get_property_value(name));
    for (size_t i = 0; i < items; ++i) {
        if (name->format == 8)
            value[i] = raw[i];
        else if (name->format == 16)
            reinterpret_cast<short*>(value.data())[i] = reinterpret_cast<const int16_t*>(raw)[i];
        else
            reinterpret_cast<long*>(value.data())[i] = reinterpret_cast<const int32_t*>(raw)[i];
    }
    XTextProperty text{value.data(), static_cast<Atom>(name->type), name->format, items};
    char** list = nullptr;
    int count = 0;
    const int status = Xutf8TextPropertyToTextList(display, &text, &list, &count);
    std::optional<std::string> title;
    if (status >= Success && count > 0 && list && *list)
        title = std::string(*list);
    if (list)
        XFreeStringList(list);
    return title;
}

// The listed windows of one screen, front to back; nothing when the root's children are unknown.
std::optional<webrtc::DesktopCapturer::SourceList> screenWindows(xcb_connection_t* connection, Display* display,
                                                                 const Atoms& atoms, xcb_window_t root)
{
    auto tree = treeReply(connection, xcb_query_tree(connection, root));
    if (!tree)
        return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    std::vector<xcb_window_t> topLevels(children, children + xcb_query_tree_children_length(tree.get()));
    std::vector<xcb_window_t> frontToBack(topLevels.rbegin(), topLevels.rend());
    std::vector<xcb_window_t> candidates;
    for (xcb_window_t application : applicationWindows(connection, atoms, frontToBack))
        if (application != 0)
            candidates.push_back(application);

    struct Details {
        xcb_get_property_cookie_t type, cls, name;
    };
    std::vector<Details> details;
    for (xcb_window_t window : candidates)
        details.push_back({
            xcb_get_property(connection, 0, window, atoms.windowType, XCB_ATOM_ANY, 0, kWholeProperty),
            xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, kClassHintLength),
            xcb_get_property(connection, 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, kTextPropertyLength),
        });
    webrtc::DesktopCapturer::SourceList sources;
    for (size_t i = 0; i < candidates.size(); ++i) {
        auto type = propertyReply(connection, details[i].type);
        auto cls = propertyReply(connection, details[i].cls);
        auto name = propertyReply(connection, details[i].name);
        if (isDesktopElement(atoms, type.get(), cls.get()))
            continue;
        if (auto title = titleOf(display, name.get())) {
            webrtc::DesktopCapturer::Source source;
            source.id = static_cast<webrtc::DesktopCapturer::SourceId>(candidates[i]);
            source.title = *title;
            sources.push_back(source);
        }
    }
    return sources;
}

} // namespace

std::optional<webrtc::DesktopCapturer::SourceList> listCapturableWindows(Display* display)
{
    if (!display)
        return std::nullopt;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(DisplayString(display), nullptr), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()))
        return std::nullopt;
    const Atoms atoms{internAtom(connection.get(), "WM_STATE"), internAtom(connection.get(), "_NET_WM_WINDOW_TYPE"),
                      internAtom(connection.get(), "_NET_WM_WINDOW_TYPE_NORMAL")};
    webrtc::DesktopCapturer::SourceList all;
    for (auto screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())); screen.rem;
         xcb_screen_next(&screen)) {
        auto windows = screenWindows(connection.get(), display, atoms, screen.data->root);
        if (windows)
            all.insert(all.end(), windows->begin(), windows->end());
    }
    if (xcb_connection_has_error(connection.get()))
        return std::nullopt;
    return all;
}

} // namespace zorva::x11
