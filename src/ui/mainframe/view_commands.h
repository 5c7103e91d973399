#pragma once

// A child window's view that handles some of the frame's commands itself (save and print of
// the page); the frame offers such commands to the active child's view first.
class IViewCommands {
public:
    virtual ~IViewCommands() = default;
    // True when the view handled the command.
    virtual bool OnViewCommand(int command) = 0;
};
