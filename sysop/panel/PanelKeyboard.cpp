// The keyboard of a node among the panel's browsers: the door knows only the panel as its holder, so the panel
// decides which of its browsers holds it, and sends keys only from that one.
#include "sysop/panel/PanelBrowser.h"
#include "sysop/panel/PanelHub.h"

// The door made the panel the holder: the keyboard is the browser's that asked. A holder whose browser has left
// since gives it back; a take-over by another console leaves no browser holding it.
void Panel::KeyboardFollowsStatus(NodeEntry& e) {
    if (e.Node.Status.HeldByPanel) {
        if (e.HolderBrowser == 0) e.HolderBrowser = e.PendingBrowser;
        e.PendingBrowser = 0;
        if (e.HolderBrowser == 0 && !e.ReleaseSent) {
            e.ReleaseSent = true;
            SendNode(e, LinkReleaseKeyboard(e.Node));
        }
    } else {
        e.HolderBrowser = 0;
        e.ReleaseSent = false;
    }
}

void Panel::Take(Browser& browser, int node, bool takeOver) {
    auto it = Nodes.find(node);
    if (it == Nodes.end()) return;
    NodeEntry& e = *it->second;
    if (e.HolderBrowser == browser.Id && e.Node.Status.HeldByPanel) return;
    // Another browser of this panel holds it: the door knows only the panel, so the panel decides, by the same
    // rule the door uses: a holder is displaced only on an explicit take-over.
    if (e.HolderBrowser != 0 && e.Node.Status.HeldByPanel) {
        if (!takeOver) return Broadcast(node);
        e.HolderBrowser = browser.Id;
        return Broadcast(node);
    }
    // A console holds it: the door moves the keyboard on any Take, so the panel asks only for a take-over that
    // the sysop chose.
    if (!e.Node.Status.Holder.empty() && !e.Node.Status.HeldByPanel && !takeOver) return Broadcast(node);
    e.PendingBrowser = browser.Id;
    e.ReleaseSent = false;
    SendNode(e, LinkTakeKeyboard(e.Node));
}

void Panel::Release(Browser& browser, int node) {
    auto it = Nodes.find(node);
    if (it == Nodes.end() || it->second->HolderBrowser != browser.Id) return;
    it->second->HolderBrowser = 0;
    it->second->ReleaseSent = true;
    SendNode(*it->second, LinkReleaseKeyboard(it->second->Node));
}

void Panel::BrowserLeft(Browser& browser) {
    for (auto& [node, entry] : Nodes) {
        if (entry->PendingBrowser == browser.Id) entry->PendingBrowser = 0;
        if (entry->HolderBrowser == browser.Id) Release(browser, node);
    }
}

void Panel::Key(Browser& browser, int node, const PageKey& key) {
    auto it = Nodes.find(node);
    // Keys go to a node only from the browser that holds its keyboard, and only while the door says the panel
    // holds it.
    if (it == Nodes.end() || it->second->HolderBrowser != browser.Id || !it->second->Node.Status.HeldByPanel) return;
    MappedKey mapped = MapPageKey(key);
    if (mapped.Action == KeyAction::None) return;
    SendNode(*it->second, LinkKey(it->second->Node, mapped));
}
