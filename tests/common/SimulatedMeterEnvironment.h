// The one simulated meter behind the process-wide meter link of a test program, installed
// before the first test by a gtest environment:
//
//   const auto *const gEnvironment = addSimulatedMeterEnvironment({.privateConfig = true});
//   ... gMeter->plugMeter() ...
//
// With privateConfig the options are kept in a Config.ini of a temporary folder that lives as
// long as the environment (configFolder()); with pointDecimal the numbers are written with a
// decimal point and a comma between thousands, whatever the machine's locale.
#pragma once

#include "forms/uPublic.h"
#include "link/SimulatedMeter.h"
#include "link/uHidDeviceAccess.h"
#include "settings/Configuration.h"
#include "settings/uOption.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// The meter the link's backend factory made last.
inline SimulatedMeter *gMeter = nullptr;

struct SimulatedMeterSetup
{
    bool privateConfig = false;
    bool pointDecimal = false;
};

class SimulatedMeterEnvironment : public ::testing::Environment
{
public:
    explicit SimulatedMeterEnvironment(SimulatedMeterSetup setup = {}) : m_setup(setup) {}

    void SetUp() override
    {
        if (m_setup.privateConfig) {
            m_dir = std::make_unique<QTemporaryDir>();
            ASSERT_TRUE(m_dir->isValid());
            TConfiguration::SetFileOverride(m_dir->filePath(QStringLiteral("Config.ini")));
        }
        if (m_setup.pointDecimal)
            TPublicHelper::setLocalSeparators(QStringLiteral("."), QStringLiteral(","));
        SetHidBackendFactory([] {
            auto meter = std::make_unique<SimulatedMeter>();
            gMeter = meter.get();
            return std::unique_ptr<HidBackend>(std::move(meter));
        });
    }
    void TearDown() override { m_dir.reset(); }

    // The temporary folder of the private Config.ini; null without privateConfig.
    QTemporaryDir *configFolder() const { return m_dir.get(); }

private:
    SimulatedMeterSetup m_setup;
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Registers the environment with gtest, which owns it from then on.
inline SimulatedMeterEnvironment *addSimulatedMeterEnvironment(SimulatedMeterSetup setup = {})
{
    auto *environment = new SimulatedMeterEnvironment(setup);
    ::testing::AddGlobalTestEnvironment(environment);
    return environment;
}
