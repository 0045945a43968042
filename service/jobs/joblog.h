#pragma once
// The service log as the tree operations write to it.

#include "fileutil/treeops.h"
#include "service/log.h"

class ServiceTreeLog : public TreeLog {
  public:
    explicit ServiceTreeLog(ServiceLog& log) : log_(log) {}
    void writelogfile(std::string_view line) override { log_.writelogfile(line); }
    void writeerrorlog(std::string_view text) override { log_.writeerrorlog(text); }

  private:
    ServiceLog& log_;
};
