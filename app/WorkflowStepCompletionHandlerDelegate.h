#pragma once
// Told by each step of the workflow (choosing archives, export, report) that
// it has ended; the main window controller starts the next step.
class QObject;

class WorkflowStepCompletionHandlerDelegate {
public:
    virtual ~WorkflowStepCompletionHandlerDelegate() = default;
    virtual void workflowStepCompleted(QObject* sender) = 0;
};
