#pragma once
// The service log as the tree operations write to it.

#include "fileutil/treeops.h"
#include "service/skribolantiumservice.h"

class ServiceTreeLog : public TreeLog {
  public:
    explicit ServiceTreeLog(TSkribolantiumService& service) : service_(service) {}
    void writelogfile(std::string_view line) override { service_.writelogfile(std::string(line)); }
    void writeerrorlog(std::string_view text) override {
        service_.writeerrorlog(std::string(text));
    }

  private:
    TSkribolantiumService& service_;
};
